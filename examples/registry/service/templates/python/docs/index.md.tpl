# {{ project.name }}

{{ spec.description }}.

## Installation

```sh
uv add {{ project.name_kebab }}
```

## Usage

```python
import {{ project.name_snake }}

print({{ project.name_snake }}.__version__)
```
