[project]
name = "{{ project.name_kebab }}"
version = "0.1.0"
description = "{{ spec.description }}"
readme = "README.md"
license = "{{ vars.license }}"
authors = [{ name = "{{ project.author }}" }]
requires-python = ">={{ tools.python }}"
dependencies = []
{% if spec.project_type == "service" %}

[project.scripts]
serve = "{{ project.name_snake }}.app:main"
{% endif %}

[dependency-groups]
dev = [
  "pytest>=8",
  "ruff>=0.6",
{% if vars.coverage %}
  "pytest-cov>=5",
{% endif %}
]

[build-system]
requires = ["hatchling>=1.27"]
build-backend = "hatchling.build"

[tool.hatch.build.targets.wheel]
packages = ["src/{{ project.name_snake }}"]

[tool.pytest.ini_options]
testpaths = ["tests"]
{% if vars.coverage %}
addopts = "--cov={{ project.name_snake }} --cov-fail-under={{ vars.coverage_min }}"
{% endif %}

[tool.ruff]
line-length = 100
