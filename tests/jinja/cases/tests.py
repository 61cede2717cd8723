"""Tests (`is` / `is not`), every standard one, with and without arguments."""
import jinja2

from _case import case

# Every filter, test and global Jinja2 itself defines (taken from the installed Jinja2, so a
# name added by a newer one shows up here when the corpus is regenerated).
STANDARD = jinja2.Environment()

V = {
    "n": 6, "f": 1.5, "s": "abc", "S": "ABC", "mixed": "aBc", "l": [1, 2], "m": {"k": 1},
    "t": True, "no": False, "z": None, "e": "",
}

CASES = [
    case("test_defined_undefined", "{{ n is defined }} {{ missing is defined }} {{ missing is undefined }} {{ n is undefined }}", V),
    case("test_is_not", "{{ n is not defined }} {{ missing is not defined }} {{ n is not none }}", V),
    case("test_none", "{{ z is none }} {{ 0 is none }} {{ e is none }}", V),
    case("test_boolean_true_false", "{{ t is boolean }} {{ 1 is boolean }} {{ t is true }} {{ 1 is true }} {{ no is false }} {{ 0 is false }}", V),
    case("test_integer_float_number", "{{ n is integer }} {{ f is integer }} {{ f is float }} {{ n is float }} {{ n is number }} {{ f is number }} {{ s is number }}", V),
    case("test_bool_is_number_not_integer", "{{ t is number }} {{ t is integer }}", V),
    case("test_string", "{{ s is string }} {{ n is string }} {{ l is string }}", V),
    case("test_mapping", "{{ m is mapping }} {{ l is mapping }} {{ s is mapping }}", V),
    case("test_sequence", "{{ l is sequence }} {{ s is sequence }} {{ m is sequence }} {{ n is sequence }}", V),
    case("test_iterable", "{{ l is iterable }} {{ s is iterable }} {{ m is iterable }} {{ n is iterable }} {{ z is iterable }}", V),
    case("test_callable", "{{ range is callable }} {{ s is callable }}", V),
    case("test_even_odd", "{{ n is even }} {{ n is odd }} {{ 7 is odd }} {{ 0 is even }} {{ -3 is odd }}", V),
    case("test_divisibleby", "{{ n is divisibleby 3 }} {{ n is divisibleby(4) }} {{ 0 is divisibleby 5 }}", V),
    case("test_divisibleby_zero_fails", "{{ n is divisibleby 0 }}", V, error="InvalidOperation"),
    case("test_divisibleby_missing_argument", "{{ n is divisibleby }}", V, error="MissingArgument"),
    case("test_even_on_string_fails", "{{ s is even }}", V, error="InvalidOperation"),
    case("test_eq_ne_and_aliases", "{{ n is eq 6 }} {{ n is equalto 6 }} {{ n is ne 6 }} {{ s is eq 'abc' }}", V),
    case("test_comparison_tests", "{{ n is gt 5 }} {{ n is ge 6 }} {{ n is lt 6 }} {{ n is le 6 }} {{ n is greaterthan 7 }} {{ n is lessthan 7 }}", V),
    case("test_comparison_symbol_names_in_select", "{{ [1, 2, 3]|select('==', 2)|list }} {{ [1, 2, 3]|select('!=', 2)|list }} {{ [1, 2, 3]|select('<=', 2)|list }}"),
    case("test_in", "{{ 2 is in l }} {{ 'b' is in s }} {{ 'k' is in m }} {{ 5 is in l }}", V),
    case("test_sameas", "{{ z is sameas none }} {{ t is sameas true }} {{ no is sameas none }}", V),
    case("test_lower_upper", "{{ s is lower }} {{ S is upper }} {{ mixed is lower }} {{ mixed is upper }} {{ '1a' is lower }} {{ '12' is lower }}", V),
    case("test_escaped", "{{ s is escaped }} {{ s|e is escaped }} {{ s|safe is escaped }}", V),
    case("every_standard_filter_test_and_global_exists",
         "{% for n in filters %}{% if n is not filter %}filter {{ n }} {% endif %}{% endfor %}"
         "{% for n in tests %}{% if n is not test %}test {{ n }} {% endif %}{% endfor %}"
         "{{ [" + ", ".join(sorted(STANDARD.globals)) + "]|reject('callable')|list|length }}",
         {"filters": sorted(STANDARD.filters), "tests": sorted(STANDARD.tests)}, output="0"),
    case("test_filter_and_test_exist", "{{ 'upper' is filter }} {{ 'nosuch' is filter }} {{ 'odd' is test }} {{ 'nosuch' is test }}"),
    case("test_on_undefined_values", "{{ missing is string }} {{ missing is none }} {{ missing is number }}"),
    case("test_in_condition", "{% if n is even and s is not none %}ok{% endif %}", V),
    case("test_result_negated_with_not", "{{ not n is even }} {{ not (n is even) }}", V),
    case("test_binds_tighter_than_comparison", "{{ n is even == true }}", V),
    case("test_in_inline_if", "{{ 'even' if n is even else 'odd' }}", V),
    case("test_unknown", "{{ n is nosuch }}", V, error="UnknownTest"),
    case("test_unknown_in_untaken_branch_is_not_checked", "{% if false %}{{ 1 is nosuch }}{% endif %}ok"),
    case("test_missing_name", "{{ n is }}", V, error="SyntaxError"),
    case("test_too_many_arguments", "{{ n is divisibleby(2, 3) }}", V, error="TooManyArguments"),
]
