"""The one constructor every case module uses (imported by gen_corpus.py's path)."""


def case(name, source, context=None, *, template="template.txt", output=None, error=None,
         kind=None, deviation=None, repr_ok=False, message=None):
    """One conformance case.

    output/error: without a deviation, an assertion the generator checks against
    Jinja2 (documents the intent of error cases); with a deviation, our engine's
    expectation written by hand. kind: our kind name where Jinja2 files the
    failure under UndefinedError (UnknownFunction, UnknownMethod). repr_ok: the
    output legitimately contains text that looks like Python's printing. message:
    for a failing case, our engine's message in full (messages are ours, not Jinja2's).
    """
    return {
        "name": name,
        "source": source,
        "context": {} if context is None else context,
        "template_name": template,
        "output": output,
        "error": error,
        "kind": kind,
        "deviation": deviation,
        "repr_ok": repr_ok,
        "message": message,
    }
