#!/bin/sh
# Runs the same checks as CI: installs the pinned tools, then lints and tests.
set -eu
cd "$(dirname "$0")/.."
if ! command -v mise >/dev/null 2>&1; then
  echo "check.sh: mise is not installed (https://mise.jdx.dev); 'vorla doctor fix --optional mise' installs it" >&2
  exit 1
fi
mise install
exec mise run check
