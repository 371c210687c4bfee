#!/bin/sh
# Builds the Debian package with dpkg-buildpackage from a copy of this tree (the build
# directories left out), puts postmeter_<version>_<arch>.deb into OUT (default build/) and
# checks it with lintian: an error fails the build, warnings are shown.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
upstream=${version%-*}
project=$(sed -n 's/^project(postmeter VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
if [ "$upstream" != "$project" ]; then
  echo "debian/changelog is at $version, CMakeLists.txt at $project: add a changelog entry" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/postmeter-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/postmeter-$upstream
mkdir "$tree"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
jobs=$(nproc 2>/dev/null || echo 2)
if ! (cd "$tree" && DEB_BUILD_OPTIONS="noautodbgsym parallel=$jobs" \
      dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log" >&2
  exit 1
fi
deb=postmeter_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
mv "$work/$deb" "$out/$deb"
lintian --fail-on error "$out/$deb"
echo "$out/$deb"
