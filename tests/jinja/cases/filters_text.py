"""Filters on text: case, layout, replace, truncate, wrap, format, strip tags, url encoding."""
from _case import case

LOREM = "The quick brown fox jumps over the lazy dog and keeps running far away"

CASES = [
    # syntax of filter application
    case("filter_without_parentheses_and_chain", "{{ '  Mixed Case '|trim|lower|replace(' ', '-') }}"),
    case("filter_with_empty_parentheses", "{{ 'abc'|upper() }}"),
    case("filter_binds_tighter_than_unary_minus", "{{ -1|abs }} {{ (-1)|abs }} {{ -(1|abs) }}"),
    case("filter_binds_tighter_than_operators", "{{ 'a' ~ 'b'|upper }} {{ 1 + 'x'|length }}"),
    case("filter_on_literal_list_then_filter", "{{ [3, 1, 2]|sort|join('-') }}"),
    case("filter_missing_name", "{{ 'a'| }}", error="SyntaxError"),
    case("filter_unknown", "{{ 'a'|nosuch }}", error="UnknownFilter"),
    case("filter_unknown_in_untaken_branch_is_not_checked", "{% if false %}{{ 'a'|nosuch }}{% endif %}ok"),
    case("filter_unknown_in_taken_branch", "{% if true %}{{ 'a'|nosuch }}{% endif %}", error="UnknownFilter"),
    # upper / lower / capitalize / title
    case("filter_upper_lower", "{{ 'MiXeD'|upper }} {{ 'MiXeD'|lower }}"),
    case("filter_capitalize_lowers_rest", "{{ 'hELLO wORLD'|capitalize }}"),
    case("filter_title_words", "{{ 'hello big-world (again) [x] <y>'|title }}"),
    case("filter_title_apostrophe_and_digits", "{{ \"they're bill's 2nd x1y\"|title }}"),
    case("filter_title_lowers_rest", "{{ 'hELLO wORLD'|title }}"),
    # center
    case("filter_center", "[{{ 'ab'|center(6) }}] [{{ 'abc'|center(6) }}] [{{ 'abc'|center(2) }}]"),
    case("filter_center_odd_padding", "[{{ 'ab'|center(5) }}] [{{ 'abc'|center(8) }}] [{{ 'abcd'|center(7) }}]"),
    case("filter_center_default_width", "[{{ 'x'|center }}]"),
    # trim
    case("filter_trim_whitespace", "[{{ '  \t a b \n '|trim }}]"),
    case("filter_trim_chars", "[{{ 'xxhixyx'|trim('xy') }}]"),
    # replace
    case("filter_replace_all", "{{ 'a-b-c'|replace('-', '+') }}"),
    case("filter_replace_count", "{{ 'a-b-c'|replace('-', '+', 1) }}"),
    case("filter_replace_empty_old_inserts_everywhere", "{{ 'abc'|replace('', '.') }}"),
    case("filter_replace_not_found", "{{ 'abc'|replace('z', 'y') }}"),
    case("filter_replace_on_number", "{{ 1000|replace('0', 'o') }}"),
    case("filter_replace_missing_argument", "{{ 'abc'|replace('a') }}", error="MissingArgument"),
    case("filter_replace_too_many_arguments", "{{ 'abc'|replace('a', 'b', 1, 2) }}", error="TooManyArguments"),
    # reverse, length on text
    case("filter_reverse_string", "{{ 'stressed'|reverse }}"),
    case("filter_length_and_count_of_text", "{{ 'hello'|length }} {{ ''|count }}"),
    # truncate
    case("filter_truncate_short_text_unchanged", "{{ 'short'|truncate(10) }}"),
    case("filter_truncate_at_word_boundary", "{{ text|truncate(20) }}", {"text": LOREM}),
    case("filter_truncate_killwords", "{{ text|truncate(20, true) }}", {"text": LOREM}),
    case("filter_truncate_custom_end", "{{ text|truncate(20, false, ' [more]') }}", {"text": LOREM}),
    case("filter_truncate_within_leeway_unchanged", "{{ 'abcdefghijkl'|truncate(9) }}"),
    case("filter_truncate_leeway_zero", "{{ 'abcdefghijkl'|truncate(9, true, '...', 0) }}"),
    case("filter_truncate_default_length", "{{ text|truncate|length }}", {"text": "word " * 60}),
    case("filter_truncate_length_shorter_than_end", "{{ 'abcdefghijkl'|truncate(2, leeway=0) }}", error="InvalidOperation"),
    # wordcount
    case("filter_wordcount", "{{ 'one two  three\nfour'|wordcount }} {{ ''|wordcount }} {{ 'it\\'s well-known'|wordcount }}"),
    # wordwrap
    case("filter_wordwrap_default_width", "{{ text|wordwrap }}", {"text": LOREM + " " + LOREM}),
    case("filter_wordwrap_width", "{{ text|wordwrap(20) }}", {"text": LOREM}),
    case("filter_wordwrap_long_word_broken", "{{ ('a ' ~ 'x' * 25 ~ ' b')|wordwrap(10) }}"),
    case("filter_wordwrap_keep_long_words", "{{ ('a ' ~ 'x' * 25 ~ ' b')|wordwrap(10, false) }}"),
    case("filter_wordwrap_custom_wrapstring", "{{ 'aaa bbb ccc ddd'|wordwrap(8, wrapstring='|') }}"),
    case("filter_wordwrap_keeps_paragraph_newlines", "{{ 'one two three\n\nfour five six'|wordwrap(8) }}"),
    case("filter_wordwrap_breaks_on_hyphens", "{{ 'well-known-long-word here'|wordwrap(10) }}"),
    case("filter_wordwrap_no_hyphen_breaks", "{{ 'well-known-long-word here'|wordwrap(10, break_on_hyphens=false) }}"),
    # indent
    case("filter_indent_default", "{{ 'a\nb\nc'|indent }}"),
    case("filter_indent_width_and_first", "{{ 'a\nb'|indent(2, true) }}"),
    case("filter_indent_skips_blank_lines", "{{ 'a\n\nb'|indent(2) }}"),
    case("filter_indent_blank_lines_too", "{{ 'a\n\nb'|indent(2, blank=true) }}"),
    case("filter_indent_string_width", "{{ 'a\nb'|indent('> ', first=true) }}"),
    case("filter_indent_trailing_newline", "[{{ 'a\nb\n'|indent(2) }}]"),
    case("filter_indent_in_yaml_layout", "key:\n  {{ body|indent(2) }}\nnext: 1\n", {"body": "x: 1\ny: 2"}),
    # format
    case("filter_format_positional", "{{ '%s has %d items (%.2f%%)'|format('cart', 3, 12.5) }}"),
    case("filter_format_named", "{{ '%(name)s is %(age)d'|format(name='ann', age=31) }}"),
    case("filter_format_width_and_flags", "[{{ '%5s|%-5s|%05d|%+d|%x|%X|%o|%e'|format('ab', 'cd', 42, 7, 255, 255, 8, 12345.678) }}]"),
    case("filter_format_float_precision", "{{ '%.3f %.0f %10.2f %g'|format(3.14159, 2.5, 1.005, 0.0001) }}"),
    case("filter_format_bool_and_none", "{{ '%s %s'|format(true, none) }}", output="true none",
         deviation="%s gives the printed form, so true/none are lower case"),
    case("filter_format_list", "{{ '%s'|format([1, 'a']) }}", output='[1, "a"]',
         deviation="%s gives the printed form: JSON-like lists instead of Python's repr"),
    case("filter_format_too_few_values", "{{ '%s %s'|format('a') }}", error="InvalidOperation"),
    case("filter_format_too_many_values", "{{ '%s'|format('a', 'b') }}", error="InvalidOperation"),
    case("filter_format_number_for_string_fails", "{{ '%d'|format('x') }}", error="InvalidOperation"),
    case("filter_format_mixed_positional_and_named_fails", "{{ '%s'|format('a', b=1) }}", error="InvalidOperation"),
    # striptags
    case("filter_striptags", "{{ '<p>Hello <b>bold</b>   world</p><!-- c -->'|striptags }}"),
    case("filter_striptags_unescapes_entities", "{{ '<i>a &amp; b &lt;c&gt;</i>'|striptags }}"),
    case("filter_striptags_collapses_newlines", "{{ '<p>a\n\n  b</p>\n'|striptags }}"),
    # urlencode
    case("filter_urlencode_string", "{{ 'a b/c?d=e&f'|urlencode }}"),
    case("filter_urlencode_non_ascii", "{{ 'café ü'|urlencode }}"),
    case("filter_urlencode_keeps_unreserved", "{{ 'A-Z_a.z~0'|urlencode }}"),
    case("filter_urlencode_mapping", "{{ {'q': 'a b', 'x/y': '1&2'}|urlencode }}"),
    case("filter_urlencode_pairs", "{{ [('a', 1), ('b', 'c d')]|urlencode }}"),
    # string
    case("filter_string_of_numbers", "{{ 1|string ~ 2.5|string }}"),
    # filesizeformat
    case("filter_filesizeformat_decimal", "{{ 0|filesizeformat }}|{{ 1|filesizeformat }}|{{ 999|filesizeformat }}|{{ 1000|filesizeformat }}|{{ 1500000|filesizeformat }}|{{ 3e9|filesizeformat }}"),
    case("filter_filesizeformat_binary", "{{ 1023|filesizeformat(true) }}|{{ 1024|filesizeformat(true) }}|{{ 1048576|filesizeformat(true) }}|{{ 5e12|filesizeformat(true) }}"),
    case("filter_filesizeformat_huge", "{{ 1e30|filesizeformat }}"),
    case("filter_filesizeformat_from_string", "{{ '2048'|filesizeformat }}"),
    case("filter_filesizeformat_non_number_fails", "{{ 'big'|filesizeformat }}", error="InvalidOperation"),
    # type errors of text filters
    case("filter_upper_on_list_is_text_of_list", "{{ ['a']|upper }}", output='["A"]',
         deviation="text filters see a list's printed form, which is JSON-like"),
    case("filter_center_width_not_int_fails", "{{ 'a'|center('x') }}", error="InvalidOperation"),
]
