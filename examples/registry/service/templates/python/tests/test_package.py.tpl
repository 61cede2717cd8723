import {{ project.name_snake }}


def test_package_has_a_version():
    assert {{ project.name_snake }}.__version__ == "0.1.0"
