#!/usr/bin/env bash
# Share objects are handled through their own descriptors: users write the
# shares, their "@eaDir" and "@tmp" and the tops of USB volumes, and a name
# there may lead anywhere by the time root uses it. In sdk/share/src and
# sdk/service/src this check lists every call that goes by name:
#   chmod, chown, lchown, truncate, truncate64, utime, utimes, lutimes,
#   TLIBCFileUTime;
#   a following stat (stat, TLIBCFileStat, fstatat without
#   AT_SYMLINK_NOFOLLOW); opendir, unlink, rmdir, remove, rename, fopen,
#   creat;
#   open and openat without O_NOFOLLOW; the *at calls on AT_FDCWD, fchmodat
#   (which always follows) and fchownat or utimensat that follow a link;
# and fails on any that tools/share-by-name.allow does not hold. An entry
# there is the file, the call as this check prints it, and why its path lies
# only in root's own folders. A path handed on as "/proc/self/fd/N"
# (tlibc::FdPath) is a descriptor and counts as none.
#
#   tools/check-share-by-name.sh              the check
#   tools/check-share-by-name.sh --self-test  the check of the check
set -euo pipefail
cd "$(dirname "$0")/.."

allow=tools/share-by-name.allow

# Prints "file<TAB>line<TAB>call" for every by-name call below the folders
# given, in file order; comments and string literals do not count.
scan() {
    find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z | xargs -0 -r perl -e '
        my $names = join("|", qw(chmod chown lchown truncate truncate64 utime utimes lutimes stat stat64 opendir
                                 unlink rmdir remove rename fopen creat open open64 openat fstatat unlinkat renameat renameat2
                                 fchmodat fchownat utimensat TLIBCFileStat TLIBCFileStatCaseless TLIBCFileUTime));
        for my $file (@ARGV) {
            open(my $fh, "<", $file) or die "$file: $!";
            local $/;
            my $text = <$fh>;
            close $fh;
            # Comments go, literals are emptied; new lines stay for the count.
            $text =~ s{(//[^\n]*)|(/\*.*?\*/)|("(?:\\.|[^"\\\n])*")|(\x27(?:\\.|[^\x27\\\n])*\x27)}{
                defined $1 ? "" : defined $2 ? "\n" x ($2 =~ tr/\n//) : defined $3 ? "\"\"" : "\x27\x27"
            }gse;
            while ($text =~ m{(?<![\w.>:])(?:(?:std)?::)?($names)\s*\(}g) {
                my ($name, $at, $open) = ($1, $-[0], $+[0]);
                # The arguments, to the matching parenthesis.
                my ($depth, $end) = (1, $open);
                while ($end < length($text) && $depth > 0) {
                    my $c = substr($text, $end++, 1);
                    $depth++ if $c eq "(";
                    $depth-- if $c eq ")";
                }
                my $args = substr($text, $open, $end - $open - 1);
                (my $folded = "$name($args)") =~ s/\s+/ /g;
                $folded =~ s/\( /(/g;
                $folded =~ s/ \)/)/g;
                if ($name eq "remove") {
                    # std::remove is the algorithm; "Type remove(...)" declares a variable.
                    next if substr($text, $at, 5) eq "std::";
                    my $before = substr($text, 0, $at);
                    next if $before =~ /([A-Za-z_][\w:<>]*)[ \t*&]+$/ && $1 !~ /^(return|else|do|case)$/;
                }
                my $first = (split(/,/, $args))[0] // "";
                next if $first =~ /\bFdPath\s*\(/;
                my $byName;
                if ($name =~ /^open(64)?$/) {
                    $byName = $args !~ /\bO_NOFOLLOW\b/;
                } elsif ($name eq "openat") {
                    $byName = $args !~ /\bO_NOFOLLOW\b/ || $first =~ /\bAT_FDCWD\b/;
                } elsif ($name eq "fstatat" || $name eq "fchownat" || $name eq "utimensat") {
                    my $path = (split(/,/, $args))[1] // "";
                    next if $name eq "utimensat" && $path =~ /^\s*(nullptr|NULL|0)\s*$/;
                    $byName = $args !~ /\bAT_SYMLINK_NOFOLLOW\b|\bAT_EMPTY_PATH\b/ || $first =~ /\bAT_FDCWD\b/;
                } elsif ($name =~ /^(unlinkat|renameat2?)$/) {
                    $byName = $args =~ /\bAT_FDCWD\b/;
                } else {
                    $byName = 1;
                }
                next unless $byName;
                my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
                print "$file\t$line\t$folded\n";
            }
        }'
}

# The calls of the scan that the allow list does not hold, as
# "file:line: call"; every entry the scan no longer finds, as "stale: ...".
judge() {
    local found=$1 list=$2
    perl -e '
        my ($found, $list) = @ARGV;
        my (%allowed, %used, @order);
        open(my $al, "<", $list) or die "$list: $!";
        while (my $line = <$al>) {
            next if $line =~ /^\s*(#|$)/;
            chomp $line;
            my ($file, $call, $why) = split(/\t+/, $line, 3);
            die "$list:$.: an entry is file, call and reason, separated by tabs\n"
                unless defined $why && $why =~ /\S/;
            $allowed{"$file\t$call"} = 1;
            push @order, "$file\t$call";
        }
        open(my $fh, "<", $found) or die "$found: $!";
        while (my $line = <$fh>) {
            chomp $line;
            my ($file, $at, $call) = split(/\t/, $line, 3);
            if ($allowed{"$file\t$call"}) {
                $used{"$file\t$call"} = 1;
            } else {
                print "$file:$at: $call\n";
            }
        }
        for my $entry (@order) {
            next if $used{$entry};
            my ($file, $call) = split(/\t/, $entry);
            print "stale: $file: $call\n";
        }' "$found" "$list"
}

self_test() {
    local dir
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' RETURN
    mkdir -p "$dir/sdk/share/src"
    cat >"$dir/sdk/share/src/planted.cpp" <<'EOF'
// chmod(path, 0644) in a comment is no call
void F(int dirFd, const char *path, int fd)
{
    chmod(path, 0644);
    const char *text = "unlink(path)";
    int a = open(path,
                 O_RDONLY | O_CLOEXEC);
    int b = open(path, O_RDONLY | O_NOFOLLOW);
    int c = openat(dirFd, "name", O_RDONLY | O_NOFOLLOW);
    int d = open(tlibc::FdPath(fd).c_str(), O_RDONLY);
    struct stat st;
    fstatat(dirFd, "name", &st, 0);
    fstatat(dirFd, "name", &st, AT_SYMLINK_NOFOLLOW);
    unlinkat(AT_FDCWD, path, 0);
    unlinkat(dirFd, "name", 0);
    fs.chmod(x);
    ::rename(path, other);
    remove(path);
    tlibc::SzHash remove(Alloc(512));
    std::remove(v.begin(), v.end(), 1);
}
EOF
    printf '%s\n' '# a comment' \
        $'sdk/share/src/planted.cpp\trename(path, other)\tthe test says so' \
        $'sdk/share/src/gone.cpp\tunlink(x)\tan entry whose call went' >"$dir/allow"
    local got want
    got=$(cd "$dir" && scan sdk/share/src >found && judge found allow)
    want=$(printf '%s\n' 'sdk/share/src/planted.cpp:4: chmod(path, 0644)' \
        'sdk/share/src/planted.cpp:6: open(path, O_RDONLY | O_CLOEXEC)' \
        'sdk/share/src/planted.cpp:12: fstatat(dirFd, "", &st, 0)' \
        'sdk/share/src/planted.cpp:14: unlinkat(AT_FDCWD, path, 0)' \
        'sdk/share/src/planted.cpp:18: remove(path)' \
        'stale: sdk/share/src/gone.cpp: unlink(x)')
    if [[ "$got" != "$want" ]]; then
        echo "check-share-by-name: the self-test found" >&2
        echo "$got" >&2
        echo "where it wants" >&2
        echo "$want" >&2
        return 1
    fi
    echo "check-share-by-name: the self-test finds what it plants"
}

if [[ "${1:-}" == "--self-test" ]]; then
    self_test
    exit
fi

found=$(mktemp)
trap 'rm -f "$found"' EXIT
scan sdk/share/src sdk/service/src >"$found"
report=$(judge "$found" "$allow")
if [[ -n "$report" ]]; then
    echo "By-name calls in sdk/share/src and sdk/service/src not in $allow (open the object once beneath" >&2
    echo "its folder's descriptor and use that, or add an entry that says why its path is root's own):" >&2
    echo "$report" >&2
    exit 1
fi
echo "check-share-by-name: every by-name call in sdk/share/src and sdk/service/src is in $allow"
