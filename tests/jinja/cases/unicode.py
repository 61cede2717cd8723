"""Unicode text: full case mapping, lengths and positions in characters, non-ASCII everywhere."""
from _case import case

U = {"city": "straße", "jp": "日本語テキスト", "emoji": "ok 👍🏽", "name": "Zoë Ångström", "greek": "ΟΔΥΣΣΕΥΣ"}

CASES = [
    case("unicode_upper_sharp_s_expands", "{{ city|upper }} {{ city.upper() }}", U),
    case("unicode_upper_ligature_expands", "{{ 'ﬁne'|upper }}"),
    case("unicode_lower_greek_final_sigma", "{{ greek|lower }}", U),
    case("unicode_lower_dotted_capital_i", "{{ 'İstanbul'|lower|length }}"),
    case("unicode_upper_lower_accented", "{{ name|upper }} {{ name|lower }}", U),
    case("unicode_title", "{{ 'élan vital ǆungla'|title }}"),
    case("unicode_title_sharp_s_first", "{{ 'ßa straße'|title }}"),
    case("unicode_capitalize", "{{ 'éCOLE'|capitalize }} {{ 'ßen'|capitalize }}"),
    case("unicode_center_counts_characters", "[{{ 'ñ'|center(5) }}] [{{ '日本'|center(6) }}]"),
    case("unicode_length_counts_codepoints", "{{ city|length }} {{ jp|length }} {{ emoji|length }} {{ name|count }}", U),
    case("unicode_reverse", "{{ 'añb'|reverse }} {{ '日本語'|reverse }}"),
    case("unicode_wordcount", "{{ 'héllo wörld 日本 x'|wordcount }}"),
    case("unicode_truncate_counts_characters", "{{ 'äöü äöü äöü äöü'|truncate(9, true, '…', 0) }}"),
    case("unicode_slice_and_index", "{{ jp[:2] }} {{ jp[-3:] }} {{ name[2] }}", U),
    case("unicode_list_of_string", "{{ 'añ日'|list }}"),
    case("unicode_sort_by_codepoint", "{{ ['é', 'z', 'a', 'É']|sort(case_sensitive=true) }}"),
    case("unicode_sort_case_insensitive", "{{ ['Éa', 'éb', 'ea']|sort }}"),
    case("unicode_replace", "{{ city|replace('ß', 'ss') }}", U),
    case("unicode_trim_unicode_spaces", "[{{ '\u00a0\u2003x\u3000'|trim }}]"),
    case("unicode_split_on_unicode_whitespace", "{{ 'a\u2003b\u00a0c'.split() }}"),
    case("unicode_find_and_count", "{{ jp.find('テ') }} {{ 'ééé'.count('é') }}", U),
    case("unicode_is_lower_upper_tests", "{{ 'ß' is lower }} {{ 'ÉCOLE' is upper }} {{ '日本' is lower }}"),
    case("unicode_wordwrap_counts_characters", "{{ 'ääää bbbb cccc'|wordwrap(9) }}"),
    case("unicode_urlencode_emoji", "{{ '👍'|urlencode }}"),
    case("unicode_in_literal_and_context", "{{ 'ü' in name|lower }} {{ 'Å' in name }}", U),
    case("unicode_compare_and_min", "{{ ['б', 'а', 'в']|min }} {{ 'ä' < 'b' }}"),
    case("unicode_escape_filter_leaves_text", "{{ name|e }}", U),
    case("unicode_format_width_counts_characters", "[{{ '%-4s|%4s'|format('ñ', 'ü') }}]"),
    case("unicode_template_text_kept", "Grüße, {{ name }} — ✓\n", U),
    # identifiers follow Python's rules: a letter or _ first, then XID_Continue characters
    case("unicode_identifiers_letters_marks_connectors",
         "{% set café = 1 %}{% set 日本 = 2 %}{% set _ñ = 3 %}{% set x\u0301 = 4 %}{% set a·b = 5 %}{% set ab١ = 6 %}"
         "{{ café }}{{ 日本 }}{{ _ñ }}{{ x\u0301 }}{{ a·b }}{{ ab١ }}", output="123456"),
    case("unicode_identifier_from_context", "{{ größe }} {{ ⅰ }}", {"größe": 3, "ⅰ": 1}, output="3 1"),
    case("unicode_identifier_emoji_fails", "{% set a🐍 = 1 %}", error="SyntaxError"),
    case("unicode_identifier_emoji_alone_fails", "{{ 🐍 }}", error="SyntaxError"),
    case("unicode_identifier_middle_dot_first_fails", "{{ · }}", error="SyntaxError"),
    case("unicode_identifier_combining_mark_first_fails", "{{ \u0301x }}", error="SyntaxError"),
    case("unicode_identifier_other_digit_first_fails", "{{ ٣ }}", error="SyntaxError"),
    case("unicode_identifier_superscript_fails", "{{ a² }}", {"a": 1}, error="SyntaxError"),
    case("unicode_identifier_attribute_checked", "{{ x.🐍 }}", {"x": {}}, error="SyntaxError"),
    case("unicode_punctuation_is_not_a_name", "{{ 1 — 2 }}", error="SyntaxError"),
]
