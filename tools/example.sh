#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job on an example.
# Until the updater itself lands this runs the tests of what exists.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build -j"$(nproc)" --output-on-failure
