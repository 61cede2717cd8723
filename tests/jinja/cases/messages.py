"""Error messages a pack author can act on: where a syntax error is, what was undefined and
where it was used, and the closest known name for an unknown filter, test or function."""
from _case import case

VARS = {"vars": {"name": "demo", "owners_list": ["a"]}}

CASES = [
    # Syntax errors: the position, the source line and a caret under the column.
    case("message_syntax_stray_bracket", "name: {{ vars.name }}\nowner: {{ vars.owner) }}",
         VARS, error="SyntaxError",
         message="unexpected ')' at line 2, column 21\n  |\n2 | owner: {{ vars.owner) }}\n"
                 "  |                     ^"),
    case("message_syntax_missing_end_tag", "{% for o in vars.owners_list %}\n  {{ o }}\n",
         VARS, error="SyntaxError",
         message="unexpected end of template; looking for the tags 'endfor' or 'else' at line 3, "
                 "column 1\n  |\n3 | \n  | ^"),
    case("message_syntax_unknown_tag", "{% if vars.name %}\n  {% endfor %}\n{% endif %}",
         VARS, error="SyntaxError",
         message="encountered unknown tag 'endfor'; expected one of 'elif' 'else' 'endif' at line "
                 "2, column 6\n  |\n2 |   {% endfor %}\n  |      ^"),
    case("message_syntax_unclosed_string", "{{ 'abc }}", error="SyntaxError",
         message="unexpected end of string at line 1, column 4\n  |\n1 | {{ 'abc }}\n  |    ^"),
    case("message_syntax_bad_escape", "x\n{{ '\\xZZ' }}", error="BadEscape",
         message="truncated \\xXX escape at line 2, column 5\n  |\n2 | {{ '\\xZZ' }}\n  |     ^"),
    case("message_syntax_tab_keeps_caret_aligned", "\t{{ 1 + }}", error="SyntaxError",
         message="unexpected 'end of print statement' at line 1, column 9\n  |\n1 | \t{{ 1 + }}\n"
                 "  | \t       ^"),
    case("message_syntax_wide_characters_count_once", "{{ 'ǆé' ~ ~ }}", error="SyntaxError",
         message="unexpected '~' at line 1, column 11\n  |\n1 | {{ 'ǆé' ~ ~ }}\n"
                 "  |           ^"),
    # Undefined values: named wherever they are used.
    case("message_undefined_printed", "{{ vars.owners }}", VARS, error="UndefinedError",
         message="undefined value: `vars.owners`"),
    case("message_undefined_filter_value", "{{ vars.owners|lower }}", VARS,
         error="UndefinedError",
         message="undefined value `vars.owners` passed to filter `lower`"),
    case("message_undefined_filter_argument", "{{ vars.name|replace('d', vars.owner) }}", VARS,
         error="UndefinedError",
         message="undefined value `vars.owner` passed to filter `replace`"),
    case("message_undefined_iterated", "{% for o in vars.owners %}{{ o }}{% endfor %}", VARS,
         error="UndefinedError", message="undefined value `vars.owners` iterated over"),
    case("message_undefined_attribute", "{{ vars.owners.first }}", VARS, error="UndefinedError",
         message="undefined value `vars.owners` has no attribute `first`"),
    case("message_undefined_method", "{{ vars.owner.upper() }}", VARS, error="UndefinedError",
         message="undefined value `vars.owner` has no attribute `upper`"),
    case("message_undefined_indexed", "{{ vars.owners[0] }}", VARS, error="UndefinedError",
         message="undefined value `vars.owners` indexed"),
    case("message_undefined_tested", "{{ vars.count is odd }}", VARS, error="UndefinedError",
         message="undefined value `vars.count` passed to test `odd`"),
    case("message_undefined_called",
         "{% if false %}{% set make = 1 %}{% endif %}{{ make() }}", error="UndefinedError",
         message="undefined value `make` called"),
    # Unknown names: the closest standard or installed one is suggested.
    case("message_unknown_filter_suggests", "{{ vars.name|lowr }}", VARS, error="UnknownFilter",
         message="unknown filter `lowr`; did you mean `lower`?"),
    case("message_unknown_filter_transposed", "{{ vars.name|uppre }}", VARS,
         error="UnknownFilter", message="unknown filter `uppre`; did you mean `upper`?"),
    case("message_unknown_filter_nothing_close", "{{ vars.name|frobnicate }}", VARS,
         error="UnknownFilter", message="unknown filter `frobnicate`"),
    case("message_unknown_test_suggests", "{{ vars.name is strng }}", VARS, error="UnknownTest",
         message="unknown test `strng`; did you mean `string`?"),
    case("message_unknown_function_suggests", "{{ rnage(3)|list }}", kind="UnknownFunction",
         message="unknown function `rnage`; did you mean `range`?"),
]
