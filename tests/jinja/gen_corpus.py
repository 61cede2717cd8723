#!/usr/bin/env python3
"""Regenerates the template-engine conformance corpus from Python's Jinja2.

Run from anywhere:  python3 tests/jinja/gen_corpus.py [--check]

Each module tests/jinja/cases/<topic>.py holds a list CASES built with
``case(...)`` (see cases/_case.py). Every case is rendered with Jinja2 configured
exactly as the renderer configures our engine, and tests/jinja/corpus/<topic>.json
is rewritten with the observed output or error kind. With --check nothing is
written; the exit status says whether the files on disk are up to date.

The corpus records Jinja2's behaviour, except where a case carries a
``deviation``: then the expectation is written by hand in the case (our engine's
deliberate difference) and the generator insists that Jinja2 really differs, so
a stale deviation cannot linger.

Messages. A failing case may give ``message``: our engine's whole message, which
Jinja2 does not decide (its wording differs); it is written into the corpus
beside the kind, and the conformance test compares it.

Error kinds. Jinja2's exceptions are mapped onto our engine's kind names by
``error_kind`` below; the table, in order of precedence:

  Jinja2 raises                                         kind
  ----------------------------------------------------  ----------------
  TemplateNotFound / TemplatesNotFound                   TemplateNotFound
  TypeError "no loader for this environment specified"   TemplateNotFound
      (include/import/extends: our engine has no loader either)
  TemplateAssertionError/RuntimeError "No filter named"  UnknownFilter
  TemplateAssertionError/RuntimeError "No test named"    UnknownTest
  TemplateSyntaxError from decoding a string literal     BadEscape
      ("truncated \\xXX escape", "malformed \\N character escape", ...)
  TemplateSyntaxError (also TemplateAssertionError)      SyntaxError
  UndefinedError                                         UndefinedError
  TypeError / ValueError "cannot unpack", "values to     CannotUnpack
      unpack"
  TypeError "missing N required", "takes at least",      MissingArgument
      "expected at least", "no items for cycling"
  TypeError "takes N positional arguments but M were     TooManyArguments
      given", "takes not more than", "takes at most",
      "expected at most", "takes no arguments",
      "unexpected keyword argument", "takes no keyword
      argument", "got multiple values"
  other TypeError, ValueError, ZeroDivisionError,        InvalidOperation
      OverflowError, IndexError/KeyError (str.format
      with a missing value), AssertionError (argument
      checks of filters), FilterArgumentError, other
      TemplateRuntimeError
  anything else                                          generation fails

Choices where the mapping is ambiguous (noted for the engine):
  - an unknown keyword argument and an argument given twice count as
    TooManyArguments: the call passes an argument nothing accepts;
  - "not enough arguments for format string" of the ``format`` filter is an
    InvalidOperation (the format string and the arguments disagree), not a
    MissingArgument of the filter itself;
  - Jinja2 reports calling an undefined name, ``nosuch()``, and calling a method
    a value does not have, ``"a".nosuch()``, as UndefinedError; our engine names
    these UnknownFunction and UnknownMethod. Such cases say so with
    ``kind=...`` and the generator checks Jinja2 did raise UndefinedError;
  - a macro called without one of its parameters is not an error in Jinja2: the
    parameter is undefined inside the macro (UndefinedError only when it is
    used). The corpus follows Jinja2;
  - ``{% set x.attr = ... %}`` on anything but a namespace, an undefined name
    included, is an InvalidOperation (Jinja2: "cannot assign attribute on
    non-namespace object");
  - ``include ... ignore missing`` still fails: without a loader Jinja2 cannot
    even look, and neither can our engine.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import re
import sys
import warnings
from pathlib import Path

import jinja2
from jinja2 import Environment, StrictUndefined
from jinja2.exceptions import (
    TemplateAssertionError,
    TemplateNotFound,
    TemplateRuntimeError,
    TemplatesNotFound,
    TemplateSyntaxError,
    UndefinedError,
)

HERE = Path(__file__).resolve().parent
CASES_DIR = HERE / "cases"
CORPUS_DIR = HERE / "corpus"
NAME_RE = re.compile(r"^[a-z0-9_]+$")
KINDS = {
    "SyntaxError",
    "UndefinedError",
    "UnknownFilter",
    "UnknownTest",
    "UnknownFunction",
    "UnknownMethod",
    "InvalidOperation",
    "MissingArgument",
    "TooManyArguments",
    "TemplateNotFound",
    "CannotUnpack",
    "BadEscape",
}
# kind=... a case may record instead, and what Jinja2 must have raised for it.
KIND_OVERRIDES = {
    "UnknownFunction": {"UndefinedError"},
    "UnknownMethod": {"UndefinedError"},
}

# Python's way of printing a value, leaking into an output where finalize did not
# reach. Such a case needs a hand-written expectation with a deviation, or
# repr_ok=True when the text is genuinely part of the template.
PY_REPR_RE = re.compile(
    r"\b(True|False|None)\b"
    r"|\['|\{'|\('|', '|': "
    r"|object at 0x|<generator|<Macro|<Namespace|<built-in|<bound method"
    r"|\b(dict_keys|dict_values|dict_items|dict_itemiterator|range|Markup|Undefined)\("
)

MISSING_PATTERNS = (
    re.compile(r"missing \d+ required"),
    re.compile(r"takes at least"),
    re.compile(r"expected at least"),
    re.compile(r"no items for cycling"),
)
TOO_MANY_PATTERNS = (
    re.compile(r"takes (from \d+ to )?\d+ positional arguments? but \d+ (were|was) given"),
    re.compile(r"takes not more than"),
    re.compile(r"takes at most"),
    re.compile(r"expected at most"),
    re.compile(r"takes no arguments"),
    re.compile(r"unexpected keyword argument"),
    re.compile(r"takes no keyword argument"),
    re.compile(r"got multiple values"),
)


def autoescape_for(name: str | None) -> bool:
    """Escape when the name, less one .j2/.jinja2/.jinja, ends in html, htm or xml."""
    if not name:
        return False
    for suffix in (".j2", ".jinja2", ".jinja"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
            break
    base = name.rsplit("/", 1)[-1]
    if "." not in base:
        return False
    return base.rsplit(".", 1)[1] in ("html", "htm", "xml")


def _json_default(value):
    # A list literal holding an undefined name: printing it must fail the way
    # printing the undefined value itself fails.
    if isinstance(value, jinja2.Undefined):
        str(value)
    raise TypeError(f"unprintable value in a list or map: {type(value).__name__}")


def finalize(value):
    """Our engine's printed forms: true/false, none, JSON-like lists and maps."""
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "none"
    if isinstance(value, (list, tuple, dict)):
        return json.dumps(
            value, ensure_ascii=False, separators=(", ", ": "), default=_json_default
        )
    return value


def make_environment() -> Environment:
    return Environment(
        trim_blocks=True,
        lstrip_blocks=True,
        keep_trailing_newline=True,
        undefined=StrictUndefined,
        autoescape=autoescape_for,
        finalize=finalize,
        loader=None,
    )


class UnmappedError(Exception):
    pass


def error_kind(exc: BaseException) -> str:
    """Maps one Jinja2 failure onto our engine's kind name (table in the module doc)."""
    msg = str(exc)
    if isinstance(exc, (TemplateNotFound, TemplatesNotFound)):
        return "TemplateNotFound"
    if isinstance(exc, TypeError) and "no loader for this environment" in msg:
        return "TemplateNotFound"
    if isinstance(exc, (TemplateAssertionError, TemplateRuntimeError)):
        if msg.startswith("No filter named"):
            return "UnknownFilter"
        if msg.startswith("No test named"):
            return "UnknownTest"
    if isinstance(exc, TemplateSyntaxError):
        # The lexer decodes string literals with Python's unicode-escape codec
        # and re-raises its failures as syntax errors.
        if isinstance(exc.__cause__, UnicodeDecodeError):
            return "BadEscape"
        return "SyntaxError"
    if isinstance(exc, UndefinedError):
        return "UndefinedError"
    if isinstance(exc, (TypeError, ValueError)) and (
        "cannot unpack" in msg or "values to unpack" in msg
    ):
        return "CannotUnpack"
    if isinstance(exc, TypeError):
        if any(p.search(msg) for p in MISSING_PATTERNS):
            return "MissingArgument"
        if any(p.search(msg) for p in TOO_MANY_PATTERNS):
            return "TooManyArguments"
        return "InvalidOperation"
    if isinstance(
        exc, (ValueError, LookupError, ArithmeticError, AssertionError, TemplateRuntimeError)
    ):
        return "InvalidOperation"
    raise UnmappedError(f"{type(exc).__name__}: {msg}")


def run_jinja(env: Environment, template_name: str, source: str, context: dict):
    """Returns ("output", text) or ("error", kind, exception)."""
    try:
        code = env.compile(source, template_name, template_name)
        template = env.template_class.from_code(env, code, env.make_globals(None), None)
        return ("output", template.render(context))
    except RecursionError:
        raise
    except Exception as exc:  # noqa: BLE001 - every failure is classified below
        return ("error", error_kind(exc), exc)


def load_topic(path: Path):
    spec = importlib.util.spec_from_file_location(f"cases_{path.stem}", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.CASES


def build_case(env: Environment, c: dict, where: str) -> dict:
    name = c["name"]
    # Contexts are JSON only: round-trip so no Python-only value slips in.
    context = json.loads(json.dumps(c["context"]))
    try:
        result = run_jinja(env, c["template_name"], c["source"], context)
    except UnmappedError as exc:
        raise SystemExit(f"{where}: {c['name']}: no kind for Jinja2's {exc}") from exc
    expect_given = c["output"] is not None or c["error"] is not None
    if c["output"] is not None and c["error"] is not None:
        raise SystemExit(f"{where}: {name}: both output and error given")
    if c["error"] is not None and c["error"] not in KINDS:
        raise SystemExit(f"{where}: {name}: unknown kind {c['error']}")

    if c["deviation"]:
        if not expect_given:
            raise SystemExit(f"{where}: {name}: a deviation needs a hand-written expectation")
        expect = {"output": c["output"]} if c["output"] is not None else {"error": c["error"]}
        observed = {"output": result[1]} if result[0] == "output" else {"error": result[1]}
        if observed == expect:
            raise SystemExit(f"{where}: {name}: Jinja2 agrees with the deviation; drop it")
    elif c["kind"] is not None:
        if result[0] != "error" or result[1] not in KIND_OVERRIDES.get(c["kind"], ()):
            raise SystemExit(
                f"{where}: {name}: kind={c['kind']} but Jinja2 gave {result[:2]!r}"
            )
        expect = {"error": c["kind"]}
    else:
        if result[0] == "output":
            expect = {"output": result[1]}
            if not c["repr_ok"] and PY_REPR_RE.search(result[1]):
                raise SystemExit(
                    f"{where}: {name}: output {result[1]!r} shows Python's printing; "
                    "write the expectation with a deviation, or set repr_ok"
                )
        else:
            expect = {"error": result[1]}
        if c["output"] is not None and expect != {"output": c["output"]}:
            raise SystemExit(f"{where}: {name}: expected output {c['output']!r}, Jinja2 gave {result[:2]!r}")
        if c["error"] is not None and expect != {"error": c["error"]}:
            detail = f"{result[1]!r}" if result[0] == "output" else f"{result[1]} ({result[2]!r})"
            raise SystemExit(f"{where}: {name}: expected error {c['error']}, Jinja2 gave {detail}")

    out = {
        "name": name,
        "template_name": c["template_name"],
        "source": c["source"],
        "context": context,
        "expect": expect,
    }
    if c["message"] is not None:
        if "error" not in expect:
            raise SystemExit(f"{where}: {name}: a message needs a failing case")
        out["expect"]["message"] = c["message"]
    if c["deviation"]:
        out["deviation"] = c["deviation"]
    return out


def render_file(cases: list[dict]) -> str:
    return json.dumps(cases, indent=2, ensure_ascii=False) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="only compare with the files on disk")
    args = parser.parse_args()

    warnings.simplefilter("ignore")  # unknown escapes ("\q") warn in Python; Jinja2 keeps them
    sys.path.insert(0, str(CASES_DIR))
    sys.setrecursionlimit(10000)
    env = make_environment()

    seen: dict[str, str] = {}
    files: dict[str, str] = {}
    counts: dict[str, int] = {}
    for path in sorted(CASES_DIR.glob("[a-z]*.py")):
        built = []
        for c in load_topic(path):
            where = path.name
            if not NAME_RE.match(c["name"]):
                raise SystemExit(f"{where}: bad case name {c['name']!r}")
            if c["name"] in seen:
                raise SystemExit(f"{where}: case {c['name']} also in {seen[c['name']]}")
            seen[c["name"]] = where
            built.append(build_case(env, c, where))
        files[f"{path.stem}.json"] = render_file(built)
        counts[path.stem] = len(built)

    CORPUS_DIR.mkdir(exist_ok=True)
    stale = [p for p in CORPUS_DIR.glob("*.json") if p.name not in files]
    changed = [n for n, text in files.items()
               if not (CORPUS_DIR / n).exists() or (CORPUS_DIR / n).read_text(encoding="utf-8") != text]
    if args.check:
        for n in changed:
            print(f"out of date: corpus/{n}")
        for p in stale:
            print(f"stale: corpus/{p.name}")
        return 1 if changed or stale else 0

    for n in changed:
        (CORPUS_DIR / n).write_text(files[n], encoding="utf-8", newline="\n")
    for p in stale:
        p.unlink()
    for topic, n in counts.items():
        print(f"{topic:24} {n:4}")
    print(f"{'total':24} {sum(counts.values()):4}  (Jinja2 {jinja2.__version__})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
