"""Literals: strings and their escapes, numbers, booleans, none, lists, tuples, dicts."""
from _case import case

CASES = [
    # strings
    case("literal_string_both_quote_styles", "{{ \"double\" }} {{ 'single' }}"),
    case("literal_string_other_quote_inside", "{{ \"it's\" }} {{ 'say \"hi\"' }}"),
    case("literal_string_escaped_quotes", r"""{{ 'it\'s' }} {{ "a\"b" }}"""),
    case("literal_string_escapes_newline_tab", r'{{ "a\nb\tc" }}'),
    case("literal_string_escape_backslash", r'{{ "a\\b" }}'),
    case("literal_string_escape_hex", r'{{ "\x41\x62" }}'),
    case("literal_string_escape_unicode", r'{{ "caf\u00e9 \U0001F600" }}'),
    case("literal_string_escape_octal", r'{{ "\101\60" }}'),
    case("literal_string_escape_named", r'{{ "\N{BULLET} \N{LATIN SMALL LETTER E WITH ACUTE}" }}'),
    case("literal_string_escape_carriage_return_and_bell", r'{{ "a\rb\a" }}'),
    case("literal_string_unknown_escape_kept", r'{{ "a\qb\d" }}'),
    case("literal_string_non_ascii_source", '{{ "héllo wörld ✓" }}'),
    case("literal_string_spans_lines", '{{ "a\nb" }}'),
    case("literal_string_adjacent_concatenate", '{{ "a" \'b\' "c" }}'),
    case("literal_string_empty", '[{{ "" }}]'),
    case("literal_string_with_braces", '{{ "{{ not a tag }}" }}'),
    case("bad_escape_truncated_hex", r'{{ "\x4" }}', error="BadEscape"),
    case("bad_escape_unknown_name", r'{{ "\N{NO SUCH CHARACTER NAME}" }}', error="BadEscape"),
    case("bad_escape_out_of_range_codepoint", r'{{ "\U00110000" }}', error="BadEscape"),
    # integers
    case("literal_integer", "{{ 42 }} {{ 0 }} {{ -7 }}"),
    case("literal_number_underscores", "{{ 1_000_000 }} {{ 1_000.5 }}"),
    case("literal_integer_hex_octal_binary", "{{ 0x1F }} {{ 0o17 }} {{ 0b101 }} {{ 0XFF }}"),
    case("literal_integer_large_64bit", "{{ 9223372036854775807 }}"),
    # floats
    case("literal_float", "{{ 3.14 }} {{ 0.5 }} {{ 10.0 }}"),
    case("literal_float_exponent", "{{ 1e3 }} {{ 2.5e-3 }} {{ 1E2 }} {{ 1.5e+2 }}"),
    # booleans and none, both spellings
    case("literal_booleans_lower_and_title", "{{ true }} {{ True }} {{ false }} {{ False }}"),
    case("literal_none_both_spellings", "{{ none }} {{ None }}"),
    # collections
    case("literal_list", '{{ [1, "a", 2.5] }}'),
    case("literal_empty_list_and_dict", "{{ [] }} {{ {} }}"),
    case("literal_list_trailing_comma", "{{ [1, 2,] }}"),
    case("literal_list_nested_with_none_and_bool", "{{ [[1, none], [true, false]] }}"),
    case("literal_tuple", '{{ (1, "b") }}'),
    case("literal_tuple_single_element", "{{ (1,) }}"),
    case("literal_parenthesized_is_not_tuple", "{{ (1) }}"),
    case("literal_dict", '{{ {"name": "x", "n": 1} }}'),
    case("literal_dict_keeps_insertion_order", '{{ {"b": 1, "a": 2, "c": 3} }}'),
    case("literal_dict_duplicate_key_last_wins", '{{ {"a": 1, "b": 2, "a": 3} }}'),
    case("literal_dict_nested", '{{ {"a": {"b": [1, {"c": none}]}} }}'),
    case("literal_list_of_floats", "{{ [1.0, 0.5, 1e20] }}"),
    # syntax errors in literals
    case("literal_string_unterminated", '{{ "abc }}', error="SyntaxError"),
    case("literal_list_unclosed", "{{ [1, 2 }}", error="SyntaxError"),
    case("literal_dict_missing_colon", '{{ {"a" 1} }}', error="SyntaxError"),
]
