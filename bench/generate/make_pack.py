#!/usr/bin/env python3
"""Writes a policy pack whose one spec has a file set of N small templates.

usage: make_pack.py PACK_DIR N

Each template is about forty lines: substitutions, an if/else, a loop and filters, the shape of
an ordinary project file.
"""
import pathlib
import sys

TEMPLATE = """# {{ project.name }} — module NUMBER
# generated for {{ project.author }}

[package]
name = "{{ project.name_kebab }}-NUMBER"
crate = "{{ project.name_snake }}_NUMBER"
type = "{{ project.name_pascal }}NUMBER"
version = "{{ vars.version }}"
edition = "{{ vars.edition | default("2021") }}"
license = "{{ vars.license | upper }}"
description = "{{ vars.description | trim }}"

{% if vars.publish %}
publish = true
registry = "{{ vars.registry | lower }}"
{% else %}
publish = false
{% endif %}

[features]
{% for feature in vars.features %}
{{ feature }} = []
{% endfor %}

[dependencies]
{% for dep in vars.dependencies %}
{{ dep.name }} = "{{ dep.version }}"{% if not loop.last %} # {{ loop.index }} of {{ loop.length }}{% endif %}

{% endfor %}

[metadata]
tags = [{% for t in vars.tags %}"{{ t }}"{% if not loop.last %}, {% endif %}{% endfor %}]
keywords = "{{ vars.tags | join(", ") }}"
owner = "{{ project.copyright_holder | replace(" ", "_") }}"
has_ci = {{ vars.tags | contains("ci") }}
index = NUMBER

# end of module NUMBER
"""

POLICY = """version = 1
[policy]
name = "bench"
[template.runtime.helpers]
allow = ["trim", "lower", "upper", "contains", "replace", "join", "default"]
"""

SPEC = """[spec]
name = "bench"
[vars]
version = "0.1.0"
license = "mit"
description = "  a benchmark project  "
publish = true
registry = "Internal"
features = ["std", "serde", "tracing"]
tags = ["bench", "ci", "generated"]
dependencies = [
  { name = "serde", version = "1" },
  { name = "tokio", version = "1.36" },
  { name = "tracing", version = "0.1" },
]
[[file_sets]]
name = "modules"
source = "modules"
destination = "crates"
"""


def main() -> None:
    root = pathlib.Path(sys.argv[1])
    count = int(sys.argv[2])
    (root / "specs").mkdir(parents=True, exist_ok=True)
    (root / "policy.toml").write_text(POLICY)
    (root / "specs" / "specs.toml").write_text('[specs.bench]\nref = "bench"\n')
    (root / "specs" / "bench.toml").write_text(SPEC)
    # A hundred files per directory, as a real tree would spread them.
    for i in range(count):
        directory = root / "templates" / "modules" / f"group{i // 100:03d}"
        directory.mkdir(parents=True, exist_ok=True)
        (directory / f"module{i:05d}.toml.tpl").write_text(TEMPLATE.replace("NUMBER", str(i)))


if __name__ == "__main__":
    main()
