"""Methods called on plain values: the string, map and list methods templates commonly use."""
from _case import case

D = {"s": "  Hello, World  ", "csv": "a,b,,c", "m": {"b": 2, "a": 1}, "l": [3, 1, 3, 2], "w": "they're here"}

CASES = [
    # strings
    case("method_str_upper_lower", "{{ 'MiXeD'.upper() }} {{ 'MiXeD'.lower() }}"),
    case("method_str_strip_family", "[{{ s.strip() }}] [{{ s.lstrip() }}] [{{ s.rstrip() }}]", D),
    case("method_str_strip_chars", "{{ 'xxhixx'.strip('x') }} {{ '--a--'.lstrip('-') }} {{ 'path///'.rstrip('/') }}"),
    case("method_str_split_whitespace", "{{ ' a  b\tc\n'.split() }}"),
    case("method_str_split_separator", "{{ csv.split(',') }} {{ 'a b'.split(' ') }}", D),
    case("method_str_split_maxsplit", "{{ csv.split(',', 1) }} {{ 'k=v=w'.split('=', maxsplit=1) }}", D),
    case("method_str_split_then_index", "{{ 'x.y.z'.split('.')[-1] }}"),
    case("method_str_split_empty_separator_fails", "{{ 'abc'.split('') }}", error="InvalidOperation"),
    case("method_str_startswith_endswith", "{{ 'hello'.startswith('he') }} {{ 'hello'.endswith('lo') }} {{ 'hello'.startswith('lo') }} {{ 'x'.endswith('') }}"),
    case("method_str_startswith_needs_argument", "{{ 'hello'.startswith() }}", error="MissingArgument"),
    case("method_str_startswith_wrong_type_fails", "{{ 'hello'.startswith(1) }}", error="InvalidOperation"),
    case("method_str_replace", "{{ 'a.b.c'.replace('.', '/') }} {{ 'a.b.c'.replace('.', '', 1) }}"),
    case("method_str_title_differs_from_filter", "{{ w.title() }} {{ w|title }}", D),
    case("method_str_capitalize", "{{ 'hELLO wORLD'.capitalize() }}"),
    case("method_str_join", "{{ ', '.join(['a', 'b', 'c']) }} {{ '-'.join('xyz') }}"),
    case("method_str_join_non_strings_fails", "{{ ', '.join([1, 2]) }}", error="InvalidOperation"),
    case("method_str_format", "{{ '{} + {} = {}'.format(1, 2, 3) }} {{ '{1}{0}'.format('a', 'b') }} {{ 'Hi {name}!'.format(name='ann') }}"),
    case("method_str_format_spec", "[{{ '{:>5}|{:<4}|{:^5}|{:05.1f}'.format('ab', 'c', 'd', 3.14159) }}]"),
    case("method_str_format_missing_value_fails", "{{ '{} {}'.format('a') }}", error="InvalidOperation"),
    case("method_str_count_and_find", "{{ 'banana'.count('a') }} {{ 'banana'.count('an') }} {{ 'banana'.find('n') }} {{ 'banana'.find('z') }}"),
    case("method_str_find_non_ascii_counts_characters", "{{ 'größe'.find('e') }}"),
    case("method_on_variable_in_condition", "{% if s.strip().startswith('Hello') %}yes{% endif %}", D),
    # maps
    case("method_map_items_keys_values", "{{ m.items()|list }} {{ m.keys()|list }} {{ m.values()|list }}", D),
    case("method_map_get", "{{ m.get('a') }} {{ m.get('z', 'dflt') }} {{ m.get('z') }}", D),
    case("method_map_get_in_condition", "{% if m.get('z') is none %}absent{% endif %}", D),
    case("method_map_keys_iteration_order", "{% for k in m.keys() %}{{ k }}{% endfor %}", D),
    case("method_map_key_named_like_method", "{{ d['items'] }} {{ d.get('items') }}", {"d": {"items": 5}}),
    # lists
    case("method_list_index_and_count", "{{ l.index(3) }} {{ l.index(2) }} {{ l.count(3) }} {{ l.count(9) }}", D),
    case("method_list_index_missing_value_fails", "{{ l.index(9) }}", D, error="InvalidOperation"),
    # unknown methods
    case("method_unknown_on_string", "{{ 'abc'.nosuch() }}", kind="UnknownMethod"),
    case("method_unknown_on_list", "{{ l.nosuch(1) }}", D, kind="UnknownMethod"),
    case("method_unknown_on_map", "{{ m.nosuch() }}", D, kind="UnknownMethod"),
    case("method_call_on_undefined_fails", "{{ missing.upper() }}", error="UndefinedError"),
]
