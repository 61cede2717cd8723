"""Numeric filters: abs, int, float, round."""
from _case import case

CASES = [
    case("filter_abs", "{{ -3|abs }} {{ (-3)|abs }} {{ (-2.5)|abs }} {{ 4|abs }}"),
    case("filter_abs_on_string_fails", "{{ 'x'|abs }}", error="InvalidOperation"),
    # int
    case("filter_int_from_strings", "{{ '42'|int }} {{ ' 7 '|int }} {{ '-3'|int }} {{ '3.9'|int }} {{ '1e3'|int }}"),
    case("filter_int_from_float_truncates", "{{ 3.9|int }} {{ (-3.9)|int }}"),
    case("filter_int_invalid_gives_default", "{{ 'abc'|int }} {{ 'abc'|int(5) }} {{ ''|int(-1) }} {{ none|int }}"),
    case("filter_int_base", "{{ 'ff'|int(base=16) }} {{ '0x1A'|int(0, 16) }} {{ '101'|int(0, 2) }} {{ '0o17'|int(base=8) }}"),
    case("filter_int_of_bool", "{{ true|int }} {{ false|int }}"),
    case("filter_int_of_infinite_or_huge_text_gives_default",
         "{{ 'inf'|int }} {{ '-inf'|int(5) }} {{ '1e10000'|int }} {{ 'nan'|int }} {{ 'infinity'|int(-1) }}", output="0 5 0 0 -1"),
    # An infinite float from the context (Jinja2 cannot even compile a constant like 1e400:
    # its generated code reads an undefined `inf`).
    case("filter_int_of_infinite_float_gives_default", "{{ (big|float)|int }} {{ (-(big|float))|int(7) }}",
         {"big": "1e400"}, output="0 7",
         deviation="an infinite float gives the default, as infinite or NaN text and a NaN float do; "
                   "Jinja2 raises OverflowError for the float alone"),
    case("filter_int_in_arithmetic", "{{ '4'|int + '5'|int }}"),
    # float
    case("filter_float_from_strings", "{{ '3.5'|float }} {{ '2'|float }} {{ '1e3'|float }} {{ ' -0.25 '|float }}"),
    case("filter_float_invalid_gives_default", "{{ 'x'|float }} {{ 'x'|float(1.5) }}"),
    case("filter_float_of_int", "{{ 3|float }} {{ 3|float / 2 }}"),
    # round
    case("filter_round_default_is_half_even", "{{ 2.5|round }} {{ 3.5|round }} {{ 0.5|round }} {{ (-2.5)|round }}"),
    case("filter_round_precision", "{{ 3.14159|round(2) }} {{ 2.675|round(2) }} {{ 1234.5|round(-2) }}"),
    case("filter_round_ceil_floor", "{{ 3.2|round(0, 'ceil') }} {{ 3.8|round(method='floor') }} {{ 3.14159|round(2, 'ceil') }} {{ (-3.2)|round(0, 'floor') }}"),
    case("filter_round_integer_stays_integer", "{{ 3|round }} {{ 3|round(0, 'ceil') }}"),
    case("filter_round_result_used_with_int", "{{ 7.6|round|int }}"),
    case("filter_round_bad_method_fails", "{{ 1.5|round(0, 'up') }}", error="InvalidOperation"),
    case("filter_round_on_string_fails", "{{ 'x'|round }}", error="InvalidOperation"),
]
