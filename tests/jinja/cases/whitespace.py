"""Whitespace control with trim_blocks, lstrip_blocks and keep_trailing_newline on."""
from _case import case

CASES = [
    # trim_blocks
    case("ws_trim_blocks_removes_newline_after_block_tag", "{% if true %}\nyes\n{% endif %}\nafter\n"),
    case("ws_trim_blocks_only_one_newline", "{% if true %}\n\nyes\n{% endif %}\n\nend"),
    case("ws_trim_blocks_not_for_variable_tags", "{{ 1 }}\n{{ 2 }}\n"),
    case("ws_trim_blocks_mid_line_tag_eats_newline", "a {% if true %}b{% endif %}\nc\n"),
    case("ws_trim_blocks_spaces_before_newline_kept", "{% if true %}  \nx{% endif %}"),
    case("ws_trim_blocks_after_comment", "{# note #}\nline\n"),
    case("ws_trim_blocks_after_set", "{% set a = 1 %}\n{{ a }}\n"),
    case("ws_trim_blocks_crlf_newline", "{% if true %}\r\nyes\r\n{% endif %}\r\n"),
    case("ws_plus_at_end_keeps_newline", "{% if true +%}\nyes\n{% endif +%}\nend"),
    # lstrip_blocks
    case("ws_lstrip_blocks_indented_tags", "  {% if true %}\n  yes\n  {% endif %}\n"),
    case("ws_lstrip_blocks_tabs", "\t\t{% if true %}\nyes\n\t{% endif %}\n"),
    case("ws_lstrip_blocks_not_after_text", "x {% if true %}y{% endif %}\n"),
    case("ws_lstrip_blocks_not_for_variable_tags", "  {{ 1 }}\n"),
    case("ws_lstrip_blocks_comment", "  {# c #}\nline\n"),
    case("ws_plus_at_start_disables_lstrip", "  {%+ if true %}yes{% endif %}\n"),
    case("ws_plus_at_start_of_comment_disables_lstrip", "  {#+ c #}x\n"),
    case("ws_indented_for_loop_block", "list:\n  {% for i in [1, 2] %}\n  - {{ i }}\n  {% endfor %}\ndone\n"),
    case("ws_nested_indented_blocks",
         "{% for a in [1, 2] %}\n    {% if a == 2 %}\n    two\n    {% else %}\n    other\n    {% endif %}\n{% endfor %}\n"),
    # explicit - control
    case("ws_minus_left_strips_previous_whitespace", "a  \n  {%- if true %}b{% endif %}"),
    case("ws_minus_right_strips_following_whitespace", "{% if true -%}  \n\n  b{% endif %}"),
    case("ws_minus_on_variable_tag", "a \n {{- 1 -}} \n b"),
    case("ws_minus_on_comment", "a \n {#- c -#} \n b"),
    case("ws_minus_in_loop_joins_lines", "{% for i in [1, 2, 3] -%}\n  {{ i }}\n{%- endfor %}\n"),
    case("ws_minus_right_with_lstrip_next_line", "{% if true -%}\n    {{ 'x' }}\n{% endif %}"),
    case("ws_minus_strips_only_whitespace", "a.\n{{- '!' }}"),
    case("ws_minus_with_spaces_inside_tag_delimiter", "a {{- 1 }}{{ 2 -}} b"),
    # comments
    case("ws_comment_removed", "a{# hidden #}b"),
    case("ws_comment_multiline", "a{# line one\nline two #}b\n"),
    case("ws_comment_with_tags_inside", "a{# {{ x }} {% if %} #}b"),
    case("ws_comment_line_alone_leaves_nothing", "one\n  {# alone #}\ntwo\n"),
    # raw
    case("ws_raw_keeps_tags_literal", "{% raw %}{{ x }} {% if %}{% endraw %}"),
    case("ws_raw_block_lines", "{% raw %}\n  {{ x }}\n{% endraw %}\nend"),
    case("ws_raw_indented_tags_lstripped", "  {% raw %}\n  {{ x }}\n  {% endraw %}\n"),
    case("ws_raw_with_minus", "a\n{%- raw -%}\n  {{ x }}  \n{%- endraw -%}\n b"),
    case("ws_raw_unclosed", "{% raw %}{{ x }}", error="SyntaxError"),
    # keep_trailing_newline
    case("ws_keep_trailing_newline_single", "x\n"),
    case("ws_keep_trailing_newline_two", "x\n\n"),
    case("ws_no_trailing_newline", "x"),
    case("ws_trailing_newline_after_final_block_tag", "{% if true %}\nlast line\n{% endif %}\n"),
    case("ws_last_line_text_then_tag_and_newline", "body\n{% if false %}x{% endif %}\n"),
    # newlines in template data are normalised
    case("ws_crlf_in_text_becomes_lf", "a\r\nb\r\n"),
    case("ws_lone_cr_in_text_becomes_lf", "a\rb"),
    # realistic layouts
    case("ws_toml_like_layout",
         "[project]\nname = \"{{ name }}\"\n{% if deps %}\ndependencies = [\n{% for d in deps %}\n    \"{{ d }}\",\n{% endfor %}\n]\n{% endif %}\n",
         {"name": "demo", "deps": ["a", "b"]}),
    case("ws_yaml_like_layout_with_else",
         "steps:\n{% for s in steps %}\n  - name: {{ s }}\n{% else %}\n  []\n{% endfor %}\n",
         {"steps": []}),
    case("ws_block_tag_alone_on_indented_line", "a:\n    {% if true %}\n    b: 1\n    {% endif %}\nc: 2\n"),
]
