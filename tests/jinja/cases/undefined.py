"""Strict undefined: what fails (print, iterate, test truth, attribute of undefined) and what does not."""
from _case import case

C = {"project": {"name": "demo", "version": None}, "items": [1]}

CASES = [
    case("undefined_print_fails", "{{ missing }}", error="UndefinedError"),
    case("undefined_attribute_print_fails", "{{ project.missing }}", C, error="UndefinedError"),
    case("undefined_item_print_fails", "{{ project['missing'] }}", C, error="UndefinedError"),
    case("undefined_attribute_of_undefined_fails", "{{ missing.attr }}", error="UndefinedError"),
    case("undefined_attribute_of_undefined_even_with_test_fails", "{{ missing.attr is defined }}", error="UndefinedError"),
    case("undefined_attribute_of_undefined_even_with_default_fails", "{{ project.a.b|default('x') }}", C, error="UndefinedError"),
    case("undefined_iterate_fails", "{% for x in missing %}{% endfor %}", error="UndefinedError"),
    case("undefined_iterate_attribute_fails", "{% for x in project.list %}{% endfor %}", C, error="UndefinedError"),
    case("undefined_truthiness_in_if_fails", "{% if missing %}x{% endif %}", error="UndefinedError"),
    case("undefined_truthiness_in_not_fails", "{{ not missing }}", error="UndefinedError"),
    case("undefined_truthiness_in_or_fails", "{{ missing or 'fallback' }}", error="UndefinedError"),
    case("undefined_in_inline_if_condition_fails", "{{ 'a' if project.flag else 'b' }}", C, error="UndefinedError"),
    case("undefined_comparison_fails", "{{ missing == 1 }}", error="UndefinedError"),
    case("undefined_arithmetic_fails", "{{ missing + 1 }}", error="UndefinedError"),
    case("undefined_concat_fails", "{{ 'a' ~ missing }}", error="UndefinedError"),
    case("undefined_length_fails", "{{ missing|length }}", error="UndefinedError"),
    case("undefined_text_filter_fails", "{{ missing|upper }}", error="UndefinedError"),
    case("undefined_join_fails", "{{ missing|join(',') }}", error="UndefinedError"),
    case("undefined_in_list_literal_print_fails", "{{ [1, missing] }}", error="UndefinedError"),
    case("undefined_as_argument_printed_fails", "{{ '%s'|format(missing) }}", error="UndefinedError"),
    case("undefined_is_defined_test", "{{ missing is defined }} {{ project.missing is defined }} {{ project.name is defined }}", C),
    case("undefined_is_undefined_test", "{{ missing is undefined }} {{ project.missing is undefined }}", C),
    case("undefined_default_filter", "{{ missing|default('d') }} {{ project.missing|default('d') }} {{ project.missing|d(project.name) }}", C),
    case("undefined_in_if_with_defined_test", "{% if project.missing is defined and project.missing %}x{% else %}safe{% endif %}", C),
    case("undefined_none_value_is_defined", "{{ project.version is defined }} {{ project.version is none }} {{ project.version }}", C),
    case("undefined_assignment_does_not_fail", "{% set v = project.missing %}{{ v is defined }}", C),
    case("undefined_passed_to_macro_does_not_fail", "{% macro m(x) %}{{ x is defined }}{% endmacro %}{{ m(missing) }}"),
    case("undefined_in_unused_branch_does_not_fail", "{% if false %}{{ missing }}{% endif %}ok"),
    case("undefined_inline_if_unused_branch", "{{ project.name if project.name is defined else missing }}", C),
    case("undefined_select_by_defined_test", "{{ [1, 2]|select('defined')|list }}"),
    case("undefined_index_out_of_range_in_condition_fails", "{% if items[5] %}x{% endif %}", C, error="UndefinedError"),
    case("undefined_equality_test_of_undefined_fails", "{{ missing is eq 1 }}", error="UndefinedError"),
]
