#!/usr/bin/env bash
# Runs one harness inside the sandbox for a while, or once over given
# inputs (a finding, say):
#
#   bash fuzz/run.sh NAME [SECONDS] [LIBFUZZER OPTIONS...]
#   bash fuzz/run.sh NAME FILE...
#
# NAME is a harness (the names in fuzz/CMakeLists.txt); SECONDS defaults to
# 60. It starts from the seeds in fuzz/seeds/NAME and keeps what it finds
# new in build-fuzz/fuzz/corpus/NAME; crashes, time-outs and slow inputs
# land in build-fuzz/fuzz/findings/. TXM_FUZZ_BUILD names another build.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${TXM_FUZZ_BUILD:-$top/build-fuzz}
(($#)) || { sed -n '2,11p' "$0" >&2; exit 2; }
name=$1
shift
seconds=60
if (($#)) && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
harness=$build/fuzz/fuzz_$name
[ -x "$harness" ] || { echo "run.sh: no harness $harness (build the target fuzz first)" >&2; exit 2; }
if (($#)) && [ -f "$1" ]; then
  files=()
  for f in "$@"; do files+=("$(realpath "$f")"); done
  exec "$build/sandbox/run" -- "$harness" "${files[@]}"
fi
corpus=$build/fuzz/corpus/$name
findings=$build/fuzz/findings
mkdir -p "$corpus" "$findings"
# An input that takes two seconds is reported. A reader should never take
# that long; the version and checksum harnesses start commands, each about a
# tenth of a second from an instrumented process.
exec "$build/sandbox/run" -- "$harness" -max_total_time="$seconds" -timeout=10 -report_slow_units=2 \
  -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/$name-" "$@" "$corpus" "$top/fuzz/seeds/$name"
