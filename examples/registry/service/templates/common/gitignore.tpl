.DS_Store
.idea/
.vscode/
{% if spec.lang == "python" %}

__pycache__/
*.py[cod]
.venv/
dist/
.coverage
.pytest_cache/
.ruff_cache/
{% elif spec.lang == "go" %}

/{{ project.name_kebab }}
*.test
coverage.out
{% endif %}
