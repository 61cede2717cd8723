# Tools and tasks of {{ project.name }}: `mise install`, then `mise run <task>`.

[tools]
{% for name, version in tools.items() %}
{{ name }} = "{{ version }}"
{% endfor %}
{% for name, command in commands.items() %}

[tasks.{{ name }}]
{% if command.kind == "composite" %}
depends = ["{{ command.steps | join('", "') }}"]
{% else %}
run = "{{ command.run | replace('"', '\\"') }}"
{% endif %}
{% endfor %}
