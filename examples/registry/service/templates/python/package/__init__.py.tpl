"""{{ project.name }}: {{ spec.description }}."""

__version__ = "0.1.0"
