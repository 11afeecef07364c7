#!/usr/bin/env bash
# Every fixed name in "/tmp" and "/var/tmp" is declared once, with who makes
# it, in core/include/tlibc_tmp_names.h, and code takes it from there. A
# string literal in the libraries, the scheduler or the updater that names
# such a path (also inside a shell line) fails this check anywhere else;
# comments are not checked, nor are tests and their support. Each name
# declared there must also stand in its table, which the planted-names tests
# walk.
set -euo pipefail
cd "$(dirname "$0")/.."

declarations=core/include/tlibc_tmp_names.h

# Known pending: the user, group and share database files ("/tmp/.db.*")
# keep their own names in these files until they join the declarations.
pending='^(core/src/bdb\.cpp|sdk/share/src/(account_db|share_db)[^/]*|sdk/share/include/terv_(user|group|share_db)\.h)$'

found=$(find core sdk scheduler updater -type f \( -name '*.cpp' -o -name '*.h' \) \
            ! -path "$declarations" ! -path '*/tests/*' ! -path '*/scenarios/*' ! -name '*_test.cpp' -print0 |
        sort -z |
        PENDING="$pending" xargs -0 perl -e '
            my $pending = $ENV{PENDING};
            for my $file (@ARGV) {
                open(my $fh, "<", $file) or die "$file: $!";
                local $/;
                my $text = <$fh>;
                close $fh;
                while ($text =~ m{("(?:\\.|[^"\\\n])*")|//[^\n]*|/\*.*?\*/|\x27(?:\\.|[^\x27\\\n])*\x27}gs) {
                    my $literal = $1;
                    next unless defined $literal;
                    my $at = $-[1];
                    next unless $literal =~ m{(?:^"|[^\w.\-])/(?:var/)?tmp(?:/|")};
                    next if $file =~ /$pending/ && $literal =~ m{^"/tmp/\.db\.};
                    my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
                    print "$file:$line: $literal\n";
                }
            }')
status=0
if [[ -n "$found" ]]; then
    echo "Names in \"/tmp\" or \"/var/tmp\" outside $declarations:" >&2
    echo "$found" >&2
    status=1
fi

# Each declared name (but the shared folder) has its row in the table.
missing=$(perl -ne '
    $declared{$1} = 1 if /^#define\s+(TLIBC_TMP_\w+)\s/ && $1 ne "TLIBC_TMP_DIR";
    $listed{$1} = 1 if /^\s*\{(TLIBC_TMP_\w+),\s*TmpNameKind::/;
    END { print join("\n", grep { !$listed{$_} } sort keys %declared) }' "$declarations")
if [[ -n "$missing" ]]; then
    echo "Declared in $declarations but not in its table kTmpNames:" >&2
    echo "$missing" >&2
    status=1
fi
[[ $status -eq 0 ]] && echo "check-tmp-names: every name in /tmp and /var/tmp is declared"
exit $status
