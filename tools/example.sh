#!/usr/bin/env bash
# Installs what is needed, builds, and runs a full update of a fixture update
# directory inside the sandbox, on sandboxed boot, factory and system
# partitions. Prints the progress lines as they are written, the message
# file, the updater's log and its exit status, which is also this script's.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --in-sandbox ]; then
  tools/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # Only what the example runs: the updater, the fixture builder, the key
  # reader it places and the sandbox's helpers. The test command builds all.
  cmake --build build -j"$(nproc)" --target updater txm-fixture get_key_value txm_sandbox_helpers
  exec build/sandbox/run -- bash tools/example.sh --in-sandbox "$PWD/build"
fi

# ---- inside the sandbox: nothing below reaches the host ----
build=$2
fixture=$build/tests/fixtures/txm-fixture
work=/run/example
mkdir -p "$work/boot" "$work/factory/boot/grub" "$work/system"

# The machine: a RAID model (its system partition is /dev/md0) of the hardware
# model QB5520pwmz, whose factory partition gets the new boot loader stage,
# running build 3800 on an ordinary board with BIOS 50.
"$fixture" tools
printf 'supportraid="yes"\n' > /etc.defaults/tervinfo.conf
"$fixture" system-version / --build 3800
echo 'QB5520pwmz-j1' > /proc/sys/kernel/terv_hw_version
printf '#minute\thour\tmday\tmonth\twday\twho\tcommand\n' > /etc/crontab

echo "kernel image of build 3800" > "$work/boot/zImage"
echo "ram disk of build 3800" > "$work/boot/rd.gz"
echo "boot loader checksums of build 3800" > "$work/boot/grub_cksum.terv"
echo "factory boot loader stage of build 3000" > "$work/factory/boot/grub/stage2"
echo "boot partition:    $("$fixture" partition boot "$work/boot.img" "$work/boot") at /dev/tervboot2"
echo "factory partition: $("$fixture" partition factory "$work/factory.img" "$work/factory") at /dev/tervboot1"
echo "system partition:  $("$fixture" partition system "$work/system.img" "$work/system") at /dev/md0"

# The update of build 3900, with the BIOS the machine has. The fixture makes
# the folder root's 0755: the updater refuses one that others may change.
update=/volume1/upd@te
"$fixture" update "$update" "$build/updater/updater" --rom-id 50 --system-rom-id 50 \
  --file stage2="factory boot loader stage of build 3900"
echo "update directory:  $update"
echo

# The updater takes its progress file only as a regular file, which keeps
# the last line; the run goes under strace, which shows every line written.
# A watcher on a real machine reads the file instead.
start=$SECONDS
set +e
strace -f -qq -e trace=write -e signal=none -P /tmp/update.progress -s 64 -o >(
  while IFS= read -r line; do
    if [[ $line =~ write\([0-9]+,\ \"([A-Z]:-?[0-9]+:) ]]; then
      printf 'progress %3ds  %s\n' $((SECONDS - start)) "${BASH_REMATCH[1]}"
    fi
  done
) "$update/updater"
status=$?
wait $!
set -e

echo
echo "---- /tmp/update.message"
if [ -e /tmp/update.message ]; then cat /tmp/update.message; else echo "(not written)"; fi
echo "---- /var/log/tervupdate.log"
cat /var/log/tervupdate.log
echo "---- exit status: $status"
exit "$status"
