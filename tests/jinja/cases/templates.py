"""include, import, from-import and extends parse, then fail at render: there is no loader."""
from _case import case

CASES = [
    case("include_fails_without_loader", "before {% include 'other.txt' %} after", error="TemplateNotFound"),
    case("include_ignore_missing_still_fails", "{% include 'other.txt' ignore missing %}", error="TemplateNotFound"),
    case("include_list_of_names_fails", "{% include ['a.txt', 'b.txt'] %}", error="TemplateNotFound"),
    case("include_with_context_keyword_fails", "{% include 'a.txt' without context %}", error="TemplateNotFound"),
    case("include_variable_name_fails", "{% include name %}", {"name": "x.txt"}, error="TemplateNotFound"),
    case("include_in_untaken_branch_renders", "{% if false %}{% include 'a.txt' %}{% endif %}ok"),
    case("import_fails_without_loader", "{% import 'macros.txt' as m %}{{ m.x() }}", error="TemplateNotFound"),
    case("import_unused_still_fails", "{% import 'macros.txt' as m %}text", error="TemplateNotFound"),
    case("from_import_fails_without_loader", "{% from 'macros.txt' import a, b as c %}", error="TemplateNotFound"),
    case("extends_fails_without_loader", "{% extends 'base.txt' %}{% block b %}x{% endblock %}", error="TemplateNotFound"),
    case("extends_in_untaken_branch_renders", "{% if false %}{% extends 'base.txt' %}{% endif %}ok"),
    case("include_missing_name", "{% include %}", error="SyntaxError"),
    case("import_missing_as", "{% import 'x.txt' %}", error="SyntaxError"),
    case("from_import_missing_names", "{% from 'x.txt' import %}", error="SyntaxError"),
    case("extends_missing_name", "{% extends %}", error="SyntaxError"),
    # other tag-level syntax errors
    case("unknown_tag", "{% frobnicate %}", error="SyntaxError"),
    case("do_tag_is_not_enabled", "{% do x.append(1) %}", error="SyntaxError"),
    case("empty_block_tag", "{% %}", error="SyntaxError"),
    case("unclosed_block_tag", "{% if true ", error="SyntaxError"),
    case("unclosed_comment", "a {# never closed", error="SyntaxError"),
    case("end_tag_of_other_block", "{% for x in y %}{% endif %}{% endfor %}", error="SyntaxError"),
    case("stray_else", "a{% else %}b", error="SyntaxError"),
    case("stray_endraw", "{% endraw %}", error="SyntaxError"),
    case("variable_tag_closed_by_block_end", "{{ x %}", error="SyntaxError"),
    case("lone_closing_braces_are_text", "a }} b %} c #}"),
    case("single_braces_are_text", "{ a } {% raw %}{%{% endraw %} { % x % }"),
    case("syntax_error_after_valid_output", "line one\nline two {{ 1 + }}\n", error="SyntaxError"),
]
