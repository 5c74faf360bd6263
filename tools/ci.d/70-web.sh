#!/usr/bin/env bash
# The browser page: builds it with Debian's emscripten (web/build.sh, which
# prints the page's size) and runs its own tests of conversion and signature
# under Node over the native tests' table of cases (web/tests/image_test.js),
# and that the page shows the dialog's texts (web/tests/page_texts_test.js).
# Skips, saying so, where emscripten or Node is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v emcmake >/dev/null || ! command -v node >/dev/null; then
  echo "SKIP web page: emscripten or nodejs is not installed (apt-get install emscripten nodejs)"
  exit 0
fi
. tools/test-env.sh
web/build.sh
timeout 300 node web/tests/image_test.js build/web-tree
timeout 60 node web/tests/page_texts_test.js
