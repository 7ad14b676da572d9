#!/usr/bin/env bash
# Installs every Debian package the project needs that is not installed yet.
# Idempotent; prints nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  zlib1g-dev libminizip-dev libdeflate-dev
  libcurl4-openssl-dev libpugixml-dev libcpp-httplib-dev
  libsqlite3-dev sqlite3 postgresql libpq-dev
  libinih-dev libmagic-dev libmagic-mgc libglib2.0-dev shared-mime-info
  libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev libcli11-dev
  qt6-base-dev fonts-noto-cjk xvfb
  zip unzip python3 ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
