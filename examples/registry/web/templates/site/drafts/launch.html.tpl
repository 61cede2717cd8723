<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Launch · {{ project.name | trim | e }}</title>
  <link rel="stylesheet" href="../style.css">
</head>
<body>
  <main>
    <h1>Coming soon</h1>
  </main>
</body>
</html>
