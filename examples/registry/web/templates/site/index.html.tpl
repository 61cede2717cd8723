<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{ project.name | trim | e }}</title>
  <link rel="stylesheet" href="style.css">
  <link rel="icon" href="favicon.svg" type="image/svg+xml">
</head>
<body>
  <nav><a href="index.html" aria-current="page">Home</a> <a href="about.html">About</a></nav>
  <main>
    <h1>{{ project.name | trim | e }}</h1>
    <p>{{ vars.tagline | default("A new website, ready for its first page.") | e }}</p>
  </main>
</body>
</html>
