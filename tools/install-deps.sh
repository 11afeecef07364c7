#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the sandbox need.
# Idempotent: asks apt only for what dpkg does not already have.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config libgtest-dev libgmock-dev
  # libraries
  libdb5.3-dev libxml2-dev libsqlite3-dev libicu-dev libattr1-dev smp-utils libcrypt-dev
  # sandbox and test tools
  util-linux mount e2fsprogs xz-utils iproute2 procps libcap2-bin dosfstools mtools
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
