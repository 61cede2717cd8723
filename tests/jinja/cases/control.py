"""if/elif/else and for: else, unpacking, filters, the loop object, recursion, scoping."""
from _case import case

PEOPLE = {
    "people": [
        {"name": "ann", "age": 31, "team": "red"},
        {"name": "bob", "age": 17, "team": "blue"},
        {"name": "cy", "age": 45, "team": "red"},
    ],
    "nums": [1, 2, 3, 4],
    "cfg": {"b": 2, "a": 1, "c": 3},
    "pairs": [["x", 1], ["y", 2]],
    "none_value": None,
}
TREE = {
    "tree": [
        {"name": "src", "children": [
            {"name": "main.cpp", "children": []},
            {"name": "util", "children": [{"name": "text.cpp", "children": []}]},
        ]},
        {"name": "README", "children": []},
    ]
}

CASES = [
    # if
    case("if_true_false", "{% if true %}a{% endif %}{% if false %}b{% endif %}"),
    case("if_else", "{% if n > 1 %}big{% else %}small{% endif %}", {"n": 0}),
    case("if_elif_chain", "{% for n in [1, 2, 3] %}{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %} {% endfor %}"),
    case("if_multiple_elif_first_match_wins", "{% if false %}a{% elif true %}b{% elif true %}c{% endif %}"),
    case("if_truthiness_of_collections", "{% if [] %}x{% else %}empty list{% endif %} {% if {} %}x{% else %}empty map{% endif %} {% if 'a' %}text{% endif %}"),
    case("if_none_is_false", "{% if none_value %}x{% else %}no{% endif %}", PEOPLE),
    case("if_nested", "{% if true %}{% if false %}a{% else %}b{% endif %}{% endif %}"),
    case("if_complex_condition", "{% if nums|length > 3 and 'x' not in nums or false %}ok{% endif %}", PEOPLE),
    case("if_missing_endif", "{% if true %}x", error="SyntaxError"),
    case("if_elif_after_else", "{% if a %}1{% else %}2{% elif b %}3{% endif %}", error="SyntaxError"),
    case("if_two_else", "{% if a %}1{% else %}2{% else %}3{% endif %}", error="SyntaxError"),
    case("if_without_condition", "{% if %}x{% endif %}", error="SyntaxError"),
    case("if_stray_endif", "x{% endif %}", error="SyntaxError"),
    case("if_mismatched_end_tag", "{% if true %}x{% endfor %}", error="SyntaxError"),
    # for
    case("for_over_list", "{% for n in nums %}{{ n }},{% endfor %}", PEOPLE),
    case("for_over_string_chars", "{% for c in 'héllo' %}[{{ c }}]{% endfor %}"),
    case("for_over_map_gives_keys_in_order", "{% for k in cfg %}{{ k }}{% endfor %}", PEOPLE),
    case("for_over_map_items_unpacked", "{% for k, v in cfg.items() %}{{ k }}={{ v }};{% endfor %}", PEOPLE),
    case("for_over_dictsort", "{% for k, v in cfg|dictsort %}{{ k }}={{ v }};{% endfor %}", PEOPLE),
    case("for_unpack_pairs", "{% for a, b in pairs %}{{ a }}{{ b }}{% endfor %}", PEOPLE),
    case("for_unpack_with_parentheses", "{% for (a, b) in pairs %}{{ b }}{{ a }}{% endfor %}", PEOPLE),
    case("for_unpack_too_few_values", "{% for a, b, c in pairs %}{% endfor %}", PEOPLE, error="CannotUnpack"),
    case("for_unpack_too_many_values", "{% for a, b in [[1, 2, 3]] %}{% endfor %}", error="CannotUnpack"),
    case("for_unpack_non_sequence", "{% for a, b in [1, 2] %}{% endfor %}", error="CannotUnpack"),
    case("for_else_when_empty", "{% for n in [] %}{{ n }}{% else %}none here{% endfor %}"),
    case("for_else_skipped_when_items", "{% for n in [1] %}{{ n }}{% else %}none here{% endfor %}"),
    case("for_if_filter", "{% for p in people if p.age >= 18 %}{{ p.name }} {% endfor %}", PEOPLE),
    case("for_if_filter_all_removed_runs_else", "{% for n in nums if n > 10 %}{{ n }}{% else %}nothing{% endfor %}", PEOPLE),
    case("for_over_range", "{% for i in range(3) %}{{ i }}{% endfor %}"),
    case("for_nested_loops", "{% for a in [1, 2] %}{% for b in 'xy' %}{{ a }}{{ b }} {% endfor %}{% endfor %}"),
    case("for_loop_variable_does_not_leak", "{% for n in [1] %}{% endfor %}{{ n }}", error="UndefinedError"),
    case("for_set_inside_loop_does_not_leak",
         "{% set total = 0 %}{% for n in nums %}{% set total = total + n %}{% endfor %}{{ total }}", PEOPLE),
    case("for_loop_variable_shadows_outer", "{% set n = 'outer' %}{% for n in [1] %}{{ n }}{% endfor %}{{ n }}"),
    case("for_over_none_fails", "{% for x in none_value %}{% endfor %}", PEOPLE, error="InvalidOperation"),
    case("for_over_int_fails", "{% for x in 42 %}{% endfor %}", error="InvalidOperation"),
    case("for_missing_in", "{% for x nums %}{% endfor %}", error="SyntaxError"),
    case("for_missing_endfor", "{% for x in nums %}x", error="SyntaxError"),
    case("for_break_is_not_a_tag", "{% for x in [1] %}{% break %}{% endfor %}", error="SyntaxError"),
    case("for_continue_is_not_a_tag", "{% for x in [1] %}{% continue %}{% endfor %}", error="SyntaxError"),
    # loop object
    case("loop_index_and_index0", "{% for x in 'abc' %}{{ loop.index }}{{ loop.index0 }} {% endfor %}"),
    case("loop_revindex_and_revindex0", "{% for x in 'abc' %}{{ loop.revindex }}{{ loop.revindex0 }} {% endfor %}"),
    case("loop_first_and_last", "{% for x in 'abc' %}{{ x }}:{{ loop.first }}/{{ loop.last }} {% endfor %}"),
    case("loop_length", "{% for x in nums %}{{ loop.length }}{% endfor %}", PEOPLE),
    case("loop_kept_past_its_loop_answers_nothing",
         "{% set ns = namespace() %}{% for x in 'ab' %}{{ loop.index0 }}{% set ns.l = loop %}"
         "{% endfor %}{{ ns.l is defined }} {{ ns.l.index is defined }}",
         output="01true false",
         deviation="a loop object kept beyond its loop no longer reads the loop's items, which "
                   "may be gone by then: its attributes are undefined (Jinja2 keeps answering)"),
    case("loop_length_counts_filtered_items", "{% for n in nums if n is even %}{{ loop.index }}/{{ loop.length }}{{ ',' if not loop.last }}{% endfor %}", PEOPLE),
    case("loop_cycle", "{% for x in nums %}{{ loop.cycle('odd', 'even') }} {% endfor %}", PEOPLE),
    case("loop_cycle_without_arguments_fails", "{% for x in nums %}{{ loop.cycle() }}{% endfor %}", PEOPLE, error="MissingArgument"),
    case("loop_previtem_and_nextitem",
         "{% for x in nums %}{{ loop.previtem if loop.previtem is defined else '-' }}<{{ x }}>{{ loop.nextitem if loop.nextitem is defined else '-' }} {% endfor %}", PEOPLE),
    case("loop_previtem_on_first_iteration_fails", "{% for x in nums %}{{ loop.previtem }}{% endfor %}", PEOPLE, error="UndefinedError"),
    case("loop_changed", "{% for p in people|sort(attribute='team') %}{% if loop.changed(p.team) %}[{{ p.team }}]{% endif %}{{ p.name }} {% endfor %}", PEOPLE),
    case("loop_depth_flat", "{% for x in [1] %}{{ loop.depth }}{{ loop.depth0 }}{% endfor %}"),
    case("loop_outside_loop_is_undefined", "{{ loop is defined }}"),
    case("loop_outer_loop_saved_in_variable",
         "{% for a in 'ab' %}{% set outer = loop %}{% for b in 'xy' %}{{ outer.index }}.{{ loop.index }} {% endfor %}{% endfor %}"),
    case("loop_nested_loop_shadows_outer_loop", "{% for a in 'ab' %}{% for b in 'xyz' %}{% endfor %}{{ loop.length }}{% endfor %}"),
    case("loop_unknown_attribute_fails", "{% for x in [1] %}{{ loop.nope }}{% endfor %}", error="UndefinedError"),
    case("loop_index_in_else_is_undefined", "{% for x in [] %}{% else %}{{ loop is defined }}{% endfor %}"),
    # recursive loops
    case("loop_recursive_tree",
         "{% for node in tree recursive %}{{ node.name }}{% if node.children %}({{ loop(node.children) }}){% endif %} {% endfor %}", TREE),
    case("loop_recursive_depth",
         "{% for node in tree recursive %}{{ loop.depth }}{{ loop.depth0 }}:{{ node.name }} {{ loop(node.children) }}{% endfor %}", TREE),
    case("loop_recursive_indented_lines",
         "{% for node in tree recursive %}\n{{ '  ' * loop.depth0 }}- {{ node.name }}\n{% if node.children %}\n{{ loop(node.children) }}{% endif %}\n{% endfor %}\n", TREE),
    case("loop_recursive_index_restarts_per_level",
         "{% for node in tree recursive %}{{ loop.index }}{{ loop(node.children) }}{% endfor %}", TREE),
    case("loop_call_without_recursive_fails", "{% for x in [[1]] %}{{ loop(x) }}{% endfor %}", error="InvalidOperation"),
]
