module {{ vars.go_module_prefix }}/{{ project.name_kebab }}

go {{ tools.go }}
