#!/usr/bin/env bash
# Builds the browser page into build/web/: index.html, kbupdate.js and
# kbupdate.wasm, from the same image and device sources as the programs,
# with Debian's emscripten (apt-get install emscripten). Prints the files and
# their sizes. Exit 3 when emscripten is not installed.
#   web/build.sh            the page and the case table's printer
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if ! command -v emcmake >/dev/null; then
  echo "emscripten is not installed (apt-get install emscripten)" >&2
  exit 3
fi
# Debian's emscripten runs its JavaScript tools under `node` with Debian's
# node modules (/usr/share/nodejs); a node installed from elsewhere does not
# look there by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The test command's compiler cache is for the native compilers.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
# One build at a time in the tree: the test command's guest and host lanes
# may both want the page.
mkdir -p build
exec 9>build/.web-build.lock
flock 9
emcmake cmake -S . -B build/web-tree -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKB_WERROR="${KB_WERROR:-OFF}" -DKB_WEB_OUT="$root/build/web" >/dev/null
cmake --build build/web-tree -j"${JOBS:-2}"
echo "the page, in build/web/:"
(cd build/web && ls -l index.html kbupdate.js kbupdate.wasm && \
  echo "total: $(cat index.html kbupdate.js kbupdate.wasm | wc -c) bytes," \
       "$(cat index.html kbupdate.js kbupdate.wasm | gzip -9 | wc -c) gzipped")
