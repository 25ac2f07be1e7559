#!/usr/bin/env bash
# Builds the Debian packages and tries them as a user would, from a fresh
# clone: a Release build with the default options (tests included; warnings
# are not errors there, as for a user), `cpack -G DEB`, the packages unpacked into a temporary root,
# then from the installed files `gavrix --version`, a transfer of the sample
# tables, the desktop program started and ended by SIGTERM, and `man -l` of
# every installed page; lintian checks both packages (errors fail). Last,
# the tool and the server alone are built without Qt (GAVRIX_BUILD_GUI=OFF).
# Usage: bash scripts/package.sh   (packages left in build-package/)
set -euo pipefail
cd "$(dirname "$0")/.."
GAVRIX_DEPS_EXTRA="${GAVRIX_DEPS_EXTRA:-} dpkg-dev lintian man-db adduser" bash scripts/deps.sh
source scripts/ccache.sh
build=${GAVRIX_PACKAGE_BUILD_DIR:-build-package}
started=$SECONDS

# The default prefix (/usr/local), as a user configures: the packages still
# install under /usr, with the configuration in /etc.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${GAVRIX_LAUNCHER[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
echo "== Packages"
ls "$build"/*.deb

root=$(mktemp -d /tmp/gavrix-package.XXXXXX)
trap 'rm -rf "$root"' EXIT
for deb in "$build"/*.deb; do dpkg-deb -x "$deb" "$root"; done
echo "== Installed files"
(cd "$root" && find . -type f | sort)

if (cd "$root" && find . -type f | grep -v -E '^\./(usr/|etc/gavrix/server\.ini$)'); then
  echo "files outside /usr and /etc/gavrix/server.ini"; exit 1
fi
grep -qx 'ExecStart=/usr/bin/gavrix server --config /etc/gavrix/server.ini' \
  "$root/usr/lib/systemd/system/gavrix-server.service" || { echo "the unit names other paths"; exit 1; }
dpkg-deb -I "$build"/gavrix_*.deb conffiles | grep -qx /etc/gavrix/server.ini ||
  { echo "the configuration is no conffile"; exit 1; }

echo "== From the installed files"
"$root/usr/bin/gavrix" --version
"$build/samples/gavrix-samples" "$root/work/source" 25 >/dev/null
"$root/usr/bin/gavrix" transfer --source-dir "$root/work/source" --dest-dir "$root/work/dest/new" --verify \
  --json >"$root/work/report.json"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert r["outcome"] == "completed", r' \
  "$root/work/report.json"
for page in man1/gavrix.1 man1/gavrix-transfer.1 man8/gavrix-server.8; do
  MANWIDTH=80 man -l "$root/usr/share/man/$page.gz" 2>&1 >/dev/null | { ! grep .; } ||
    { echo "man -l $page: warnings"; exit 1; }
  MANWIDTH=80 man -l "$root/usr/share/man/$page.gz" | grep -q "^NAME" || { echo "man -l $page: no page"; exit 1; }
done
MANWIDTH=80 man -l "$root/usr/share/man/man1/gavrix.1.gz" | grep -q -- "--dest-dir" ||
  { echo "gavrix(1) lacks the transfer options"; exit 1; }
bash tests/app/gui/sigterm_test.sh "$root/usr/bin/gavrix-transfer" "$root/work/gui"
# The service's shipped configuration names no user: the server refuses it.
if "$root/usr/bin/gavrix" server --config "$root/etc/gavrix/server.ini" 2>"$root/work/server.err"; then
  echo "the server started with the example configuration"; exit 1
fi
grep -q "at least one user" "$root/work/server.err" || { cat "$root/work/server.err"; exit 1; }
echo "== lintian"
lintian --fail-on error "$build"/*.deb

echo "== The tool and the server without Qt"
cmake -S . -B "$build-nogui" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DGAVRIX_BUILD_GUI=OFF \
  "${GAVRIX_LAUNCHER[@]}" >/dev/null
# The same flags as above: with ccache every object is found again.
cmake --build "$build-nogui" -j "$(nproc)" --target gavrix
if ldd "$build-nogui/cli/gavrix" | grep -q libQt6; then
  echo "gavrix links Qt without the desktop program"; exit 1
fi
echo "== Packages made and tried in $((SECONDS - started)) s"
