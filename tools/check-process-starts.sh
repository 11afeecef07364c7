#!/usr/bin/env bash
# Programs are started in one place: core's process files (core/src/proc_*.cpp).
# Anywhere else in the libraries, the scheduler and the updater a call of
# fork, exec*, posix_spawn, system or popen fails this check; run the
# program with TLIBCProcRun, a fixed shell line with TLIBCProcShellRun, a
# detached worker with TLIBCProcForkNoWaitChild.
# Tests and their support (the stand-ins, fixtures, the sandbox) fork and
# exec on their own and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

found=$(find core sdk scheduler updater -type f \( -name '*.cpp' -o -name '*.h' \) \
            ! -path 'core/src/proc_*.cpp' ! -path '*/tests/*' ! -name '*_test.cpp' -print0 |
        sort -z |
        xargs -0 perl -ne '
            s{"(?:\\.|[^"\\])*"}{""}g;    # string literals
            s{/\*.*?\*/}{}g;             # one-line block comments
            s{//.*}{};                   # line comments
            print "$ARGV:$.: $_" if /\b(fork|vfork|exec[lv]p?e?|posix_spawnp?|system|popen)\s*\(/;
            close ARGV if eof;')
if [[ -n "$found" ]]; then
    echo "Process starts outside core's process files (core/src/proc_*.cpp):" >&2
    echo "$found" >&2
    exit 1
fi
echo "check-process-starts: no process start outside core's process files"
