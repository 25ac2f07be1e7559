#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when any is missing. Non-interactive; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libicu-dev libcli11-dev libfmt-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev openssl python3
  nlohmann-json3-dev python3-dbfread clang
  qt6-base-dev fonts-dejavu-core ccache
)
[ "${GAVRIX_DEPS_EXTRA:-}" ] && read -r -a extra <<<"$GAVRIX_DEPS_EXTRA" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
