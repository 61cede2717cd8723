"""Global functions: range, dict, namespace (see assignment), cycler, joiner."""
from _case import case

CASES = [
    case("global_range_forms", "{{ range(4)|list }} {{ range(2, 5)|list }} {{ range(0, 10, 3)|list }} {{ range(5, 0, -2)|list }}"),
    case("global_range_empty", "{{ range(0)|list }} {{ range(5, 2)|list }} {{ range(-3)|list }}"),
    case("global_range_length_and_index", "{{ range(10)|length }} {{ range(10)[3] }} {{ range(2, 8)|last }}"),
    case("global_range_in_membership", "{{ 3 in range(5) }} {{ 7 in range(5) }}"),
    case("global_range_step_zero_fails", "{{ range(1, 5, 0)|list }}", error="InvalidOperation"),
    case("global_range_non_integer_fails", "{{ range('a')|list }}", error="InvalidOperation"),
    case("global_range_float_fails", "{{ range(2.5)|list }}", error="InvalidOperation"),
    case("global_range_missing_argument", "{{ range()|list }}", error="MissingArgument"),
    case("global_range_too_many_arguments", "{{ range(1, 2, 3, 4)|list }}", error="TooManyArguments"),
    case("global_dict", "{{ dict(a=1, b='x') }} {{ dict() }}"),
    case("global_dict_in_loop", "{% for k, v in dict(z=1, y=2).items() %}{{ k }}{{ v }}{% endfor %}"),
    case("global_cycler_next_and_current",
         "{% set c = cycler('a', 'b', 'c') %}{{ c.next() }}{{ c.next() }}{{ c.current }}{{ c.next() }}{{ c.next() }}"),
    case("global_cycler_reset", "{% set c = cycler(1, 2) %}{{ c.next() }}{{ c.next() }}{% set _ = c.reset() %}{{ c.next() }}"),
    case("global_cycler_in_loop", "{% set row = cycler('odd', 'even') %}{% for i in range(3) %}{{ row.next() }} {% endfor %}"),
    case("global_joiner", "{% set sep = joiner(', ') %}{% for x in 'abc' %}{{ sep() }}{{ x }}{% endfor %}"),
    case("global_joiner_default_separator", "{% set j = joiner() %}{{ j() }}{{ j() }}{{ j() }}"),
    case("global_joiner_only_between_taken_items",
         "{% set j = joiner('|') %}{% for n in range(6) %}{% if n is even %}{{ j() }}{{ n }}{% endif %}{% endfor %}"),
    case("global_namespace_is_callable", "{{ namespace is callable }} {{ dict is callable }} {{ cycler is callable }} {{ joiner is callable }}"),
    case("global_unknown_function", "{{ nosuch() }}", kind="UnknownFunction"),
    case("global_unknown_function_with_arguments", "{{ build_url('x', y=1) }}", kind="UnknownFunction"),
    case("global_context_value_shadows_global", "{{ range }}", {"range": "mine"}),
    case("global_calling_a_non_callable_fails", "{{ s() }}", {"s": "text"}, error="InvalidOperation"),
]
