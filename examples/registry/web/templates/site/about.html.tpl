<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>About · {{ project.name | trim | e }}</title>
  <link rel="stylesheet" href="style.css">
  <link rel="icon" href="favicon.svg" type="image/svg+xml">
</head>
<body>
  <nav><a href="index.html">Home</a> <a href="about.html" aria-current="page">About</a></nav>
  <main>
    <h1>About</h1>
    <p>{{ project.name | trim | e }} is maintained by {{ project.copyright_holder | e }}.</p>
  </main>
</body>
</html>
