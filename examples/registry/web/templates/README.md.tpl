# {{ project.name | trim }}

{{ spec.description }}.

The pages are plain files in `public/`; edit them and reload. To serve the site
locally:

```sh
{{ commands.serve.run }}
```

then open http://localhost:8000.
