:root {
{% if vars.theme == "dark" %}
  --background: #111418;
  --text: #e8eaed;
{% else %}
  --background: #ffffff;
  --text: #1f2328;
{% endif %}
  --accent: {{ vars.accent_color }};
}

body {
  margin: 0 auto;
  max-width: 42rem;
  padding: 2rem 1rem;
  font-family: system-ui, sans-serif;
  line-height: 1.6;
  background: var(--background);
  color: var(--text);
}

a {
  color: var(--accent);
}

nav a {
  margin-right: 1rem;
}

nav a[aria-current="page"] {
  font-weight: bold;
}
