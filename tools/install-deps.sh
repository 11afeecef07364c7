#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the sandbox need.
# Idempotent: asks apt only for what dpkg does not already have.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config libgtest-dev
  # libraries
  libdb5.3-dev libxml2-dev libsqlite3-dev libicu-dev smp-utils libcrypt-dev
  # the file-index database tool, "/usr/terv/bin/sqlite3" in the tests
  sqlite3
  # Kerberos configuration reader of the domain tests
  libkrb5-dev
  # zone files, for the tests of dates in summer time
  tzdata
  # sandbox and test tools
  util-linux mount e2fsprogs xz-utils iproute2 procps dosfstools mtools db5.3-util
  # NTFS images mounted through FUSE, as the platform mounts NTFS volumes
  ntfs-3g
  # failing or killing the n-th system call of a save (tests/support/txm_fault.h)
  strace
  # testparm, the Samba configuration check of the domain tests
  samba-common-bin
  # the libraries of the unpacked dnsmasq below that start nothing and are
  # Debian's everywhere
  libdbus-1-3 libgmp10 libhogweed6 libidn2-0 libnettle8 libjansson4 libxtables12 libmnl0
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's cron parser for the tests' crontab check, unpacked but not
# installed: installing the package would start a cron daemon on the machine.
# It needs only the C library. tests/support/txm_stand_in.cpp names the folder.
cron_root=/usr/local/lib/txm-cron
if [ ! -x "$cron_root/usr/bin/crontab" ]; then
  echo "install-deps: unpacking cron's crontab into $cron_root"
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download cron); then
    apt-get update
    (cd "$tmp" && apt-get download cron)
  fi
  mkdir -p "$cron_root"
  dpkg-deb -x "$tmp"/cron_*.deb "$cron_root"
  rm -rf "$tmp"
fi

# Debian's exportfs for the tests' check of the written exports files,
# unpacked but not installed: installing nfs-kernel-server would start the
# NFS daemons on the machine. exportfs needs only the C library.
# tests/fixtures/exportent_library.cpp names the folder.
nfs_root=/usr/local/lib/txm-nfs
if [ ! -x "$nfs_root/usr/sbin/exportfs" ]; then
  echo "install-deps: unpacking nfs-kernel-server's exportfs into $nfs_root"
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download nfs-kernel-server); then
    apt-get update
    (cd "$tmp" && apt-get download nfs-kernel-server)
  fi
  mkdir -p "$nfs_root"
  dpkg-deb -x "$tmp"/nfs-kernel-server_*.deb "$nfs_root"
  rm -rf "$tmp"
fi

# Debian's DHCP server for the tests' "dnsmasq --test" check of the written
# server files, unpacked but not installed: installing it would start a
# daemon on the machine. Its netfilter libraries are unpacked beside it (the
# tests find them through LD_LIBRARY_PATH); its other libraries are in the
# list above. tests/support/txm_stand_in.cpp names the folder.
dnsmasq_root=/usr/local/lib/txm-dnsmasq
dnsmasq_debs=(dnsmasq-base libnetfilter-conntrack3 libnftables1 libnftnl11 libnfnetlink0)
if [ ! -x "$dnsmasq_root/usr/sbin/dnsmasq" ]; then
  echo "install-deps: unpacking ${dnsmasq_debs[*]} into $dnsmasq_root"
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download "${dnsmasq_debs[@]}"); then
    apt-get update
    (cd "$tmp" && apt-get download "${dnsmasq_debs[@]}")
  fi
  mkdir -p "$dnsmasq_root"
  for deb in "$tmp"/*.deb; do
    dpkg-deb -x "$deb" "$dnsmasq_root"
  done
  rm -rf "$tmp"
fi
