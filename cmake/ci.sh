#!/usr/bin/env bash
# Extra CI jobs beyond ./dev test.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "ci: no extra jobs yet"
