#!/usr/bin/env python3
"""Times Python's Jinja2 on the benchmark templates, for comparison with our engine.

    python3 bench/jinja/jinja2_bench.py                 # all templates
    python3 bench/jinja/jinja2_bench.py project loop    # some of them
    python3 bench/jinja/jinja2_bench.py --output loop   # print one rendering (to diff)
    python3 bench/jinja/jinja2_bench.py --regenerate    # rewrite the generated inputs

Each template is bench/jinja/templates/NAME.EXT.j2 with its context NAME.json; the
file name is the template name (it selects autoescaping). Jinja2 is configured
exactly as the conformance corpus configures it (tests/jinja/gen_corpus.py).

Output, one line per template, medians in microseconds:

    NAME RENDER_ONLY_US COMPILE_RENDER_US

render-only: compiled once, then rendered repeatedly. compile+render: every
iteration compiles the source and renders it (the environment is built once).
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TEMPLATES = HERE / "templates"
GEN_CORPUS = HERE.parent.parent / "tests" / "jinja" / "gen_corpus.py"


def corpus_environment():
    spec = importlib.util.spec_from_file_location("gen_corpus", GEN_CORPUS)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.make_environment()


def compile_template(env, name: str, source: str):
    code = env.compile(source, name, name)
    return env.template_class.from_code(env, code, env.make_globals(None), None)


def discover(names: list[str]) -> list[tuple[str, Path, Path]]:
    found = {}
    for path in sorted(TEMPLATES.glob("*.j2")):
        stem = path.name.split(".", 1)[0]
        found[stem] = (stem, path, TEMPLATES / f"{stem}.json")
    if names:
        missing = [n for n in names if n not in found]
        if missing:
            raise SystemExit(f"no such benchmark template: {', '.join(missing)}")
        return [found[n] for n in names]
    return list(found.values())


def median_us(fn, min_time: float, min_runs: int) -> float:
    samples = []
    start = time.perf_counter()
    while len(samples) < min_runs or time.perf_counter() - start < min_time:
        t0 = time.perf_counter_ns()
        fn()
        samples.append(time.perf_counter_ns() - t0)
    return statistics.median(samples) / 1000.0


# ---- generated inputs (deterministic) ----

def make_loop_context() -> dict:
    items = []
    for i in range(10_000):
        item = {"name": f"item-{i:05d}", "price": round((i % 997) * 0.37 + 1, 2), "active": i % 3 != 0}
        if i % 4 == 0:
            item["tags"] = ["bulk", "eu"] if i % 8 == 0 else ["single"]
        items.append(item)
    return {"items": items}


SECTION = """\
## {{ svc.name|title }} ({{ svc.kind }})

{% if svc.enabled %}
Status: enabled since {{ svc.since }}, owner {{ svc.owner|default('unassigned') }}.
{% else %}
Status: disabled.
{% endif %}
Ports: {{ svc.ports|join(', ') }}; replicas: {{ svc.replicas * 2 }}; weight: {{ (svc.replicas / 3)|round(2) }}.
{% for key, value in svc.env|dictsort %}
- {{ key|upper }}={{ value }}
{% endfor %}
{{ row(svc.name, svc.replicas) }}
{% if svc.kind == 'db' %}
Backups: nightly, keep {{ svc.replicas + 5 }} copies.
{% elif svc.kind == 'cache' %}
Eviction: lru, max {{ svc.replicas * 64 }} MB.
{% else %}
Routes: {{ svc.ports|map('string')|map('replace', '0', 'o')|join(' ') }}.
{% endif %}
Notes: {{ svc.notes|trim|truncate(50) }}
Checks: {% for p in svc.ports if p > 1000 %}{{ p }}{{ ',' if not loop.last }}{% else %}none{% endfor %}

Tag line: {{ [svc.kind, svc.owner|default('-'), svc.since]|join(' | ') }}
"""


# Sections enough for a template of about 2,000 lines.
LARGE_SECTIONS = round((2000 - 5) / (SECTION.count("\n") + 1))


def make_large_template(sections: int = LARGE_SECTIONS) -> str:
    head = (
        "{# Service catalogue: a long document with a section per service. #}\n"
        "{% macro row(name, n) %}| {{ name|center(20) }} | {{ '%4d'|format(n) }} |{% endmacro %}\n"
        "# Catalogue for {{ org }}\n"
        "\n"
    )
    body = []
    for i in range(sections):
        body.append("{% set svc = services[" + str(i) + "] %}\n" + SECTION)
    return head + "".join(body) + "Services: {{ services|length }}\n"


def make_large_context(sections: int = LARGE_SECTIONS) -> dict:
    kinds = ["web", "db", "cache", "worker"]
    services = []
    for i in range(sections):
        svc = {
            "name": f"service {i:03d}",
            "kind": kinds[i % 4],
            "enabled": i % 5 != 0,
            "since": f"2023-{(i % 12) + 1:02d}-01",
            "ports": [80 + i, 8000 + i, 9100 + (i % 7)],
            "replicas": (i % 6) + 1,
            "env": {"LOG_LEVEL": "info" if i % 2 else "debug", "REGION": f"eu-{i % 3}", "POOL": str(i * 3)},
            "notes": f"  Service number {i} handles part of the traffic for the catalogue and reports hourly.  ",
        }
        if i % 3:
            svc["owner"] = f"team-{i % 9}"
        services.append(svc)
    return {"org": "Example Org", "services": services}


def regenerate() -> None:
    (TEMPLATES / "loop.json").write_text(
        json.dumps(make_loop_context(), separators=(",", ":")).replace('},{', '},\n{') + "\n", encoding="utf-8")
    large = make_large_template()
    (TEMPLATES / "large.txt.j2").write_text(large, encoding="utf-8")
    (TEMPLATES / "large.json").write_text(json.dumps(make_large_context(), indent=1) + "\n", encoding="utf-8")
    print(f"large.txt.j2: {large.count(chr(10))} lines")


def main() -> int:
    parser = argparse.ArgumentParser(description="Jinja2 side of the template benchmark")
    parser.add_argument("names", nargs="*", help="template names (default: all)")
    parser.add_argument("--min-time", type=float, default=1.0, help="seconds per measurement (default 1)")
    parser.add_argument("--min-runs", type=int, default=5, help="samples per measurement at least (default 5)")
    parser.add_argument("--output", metavar="NAME", help="print NAME's rendering and exit")
    parser.add_argument("--regenerate", action="store_true", help="rewrite loop.json, large.txt.j2, large.json")
    args = parser.parse_args()

    if args.regenerate:
        regenerate()
        return 0

    env = corpus_environment()
    for name, template_path, context_path in discover([args.output] if args.output else args.names):
        source = template_path.read_text(encoding="utf-8")
        context = json.loads(context_path.read_text(encoding="utf-8"))
        template_name = template_path.name
        compiled = compile_template(env, template_name, source)
        if args.output:
            sys.stdout.write(compiled.render(context))
            return 0
        render_only = median_us(lambda: compiled.render(context), args.min_time, args.min_runs)
        compile_render = median_us(
            lambda: compile_template(env, template_name, source).render(context),
            args.min_time, args.min_runs)
        print(f"{name} {render_only:.1f} {compile_render:.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
