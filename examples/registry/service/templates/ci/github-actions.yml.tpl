name: ci

on:
  push:
    branches: [main]
  pull_request:

{# GitHub evaluates ${{ ... }} itself: the raw block passes it through unrendered. #}
{% raw %}concurrency:
  group: ci-${{ github.ref }}
  cancel-in-progress: true
{% endraw %}

jobs:
  check:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - uses: jdx/mise-action@v2
      - run: scripts/check.sh
{% if spec.provides_capabilities | contains("container") %}

  image:
    needs: check
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      # Builds the image on every change; log in to the registry and push the
      # image to publish it.
      - run: docker build --tag "{{ env.CONTAINER_REGISTRY | default("ghcr.io/example-corp") }}/{{ project.name_kebab }}:$GITHUB_SHA" .
{% endif %}
