#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in the sandbox with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# Programs start only through core's process files.
bash tools/check-process-starts.sh
# Names in "/tmp" and "/var/tmp" are declared in one place.
bash tools/check-tmp-names.sh
# Share objects are handled through descriptors, not names; the check
# checks itself first.
bash tools/check-share-by-name.sh --self-test
bash tools/check-share-by-name.sh
# Optimised, as the example build is, so the same warnings stop both.
cmake -S . -B build-tests -DTXM_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tests -j"$(nproc)"
ctest --test-dir build-tests -j"$(nproc)" --output-on-failure
