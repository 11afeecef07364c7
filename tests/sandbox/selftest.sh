#!/usr/bin/env bash
# Host-side checks of the sandbox launcher: what happens inside must not be
# seen outside, also when a run is killed.
#   selftest.sh RUN CHECK
set -uo pipefail
run=$1
check=$2
probe="txm-selftest-$$-$RANDOM"

fail() { echo "FAIL: $*" >&2; exit 1; }

case "$check" in
etc)
  "$run" -- sh -c "echo inside > /etc/$probe && test -s /etc/$probe" || fail "cannot write /etc inside"
  [ ! -e "/etc/$probe" ] || { rm -f "/etc/$probe"; fail "/etc/$probe reached the host"; }
  ;;
hostname)
  before=$(hostname)
  inside=$("$run" -- sh -c "hostname $probe && hostname") || fail "hostname failed inside"
  [ "$inside" = "$probe" ] || fail "hostname inside is '$inside'"
  [ "$(hostname)" = "$before" ] || fail "host name changed to $(hostname)"
  ;;
network)
  out=$("$run" -- ip -o link show) || fail "ip failed inside"
  [ "$(echo "$out" | wc -l)" = 1 ] && echo "$out" | grep -q ': lo:' || fail "interfaces inside: $out"
  ;;
killed)
  # A run that attached and mounted a loop device, killed with SIGKILL,
  # leaves neither behind.
  marker="/run/sandbox/$probe.ready"
  "$run" -- sh -c "
    set -e
    /sbin/mkfs.ext2 -q -F /tmp/$probe.img 4096k
    \$TXM_SANDBOX_HELPERS/txm-sandbox-loop /tmp/$probe.img /dev/tervboot2 >/dev/null
    mkdir -p /tmp/bootmnt && mount -t ext2 /dev/tervboot2 /tmp/bootmnt
    touch $marker
    exec sleep 600" &
  pid=$!
  # The marker lives inside the sandbox; watch the host's loop list instead.
  for _ in $(seq 1 100); do
    losetup -a | grep -q "$probe.img" && break
    sleep 0.1
  done
  losetup -a | grep -q "$probe.img" || { kill -9 $pid; fail "loop device never appeared"; }
  sleep 0.5
  kill -9 $pid
  wait $pid 2>/dev/null
  for _ in $(seq 1 50); do
    losetup -a | grep -q "$probe" || break
    sleep 0.1
  done
  ! losetup -a | grep -q "$probe" || fail "loop device left: $(losetup -a | grep "$probe")"
  ! grep -q -e "$probe" -e /tmp/bootmnt -e txm-sandbox /proc/mounts || fail "mount left on the host"
  ;;
status)
  "$run" -- sh -c 'exit 7'
  [ $? = 7 ] || fail "exit status not passed through"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
echo "ok: $check"
