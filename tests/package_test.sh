#!/usr/bin/env bash
# Builds and checks what hexconv ships, from build folders already built:
#   bash tests/package_test.sh install BUILD   cmake --install, with a prefix and with DESTDIR
#   bash tests/package_test.sh deb BUILD       the Debian package (a Linux Release build)
#   bash tests/package_test.sh zip BUILD       a Windows zip (a MinGW build)
#   bash tests/package_test.sh same BUILD AGAIN   the packages of two builds of
#                                                 the same source are identical
# Nothing is installed into this machine: packages are unpacked into a
# temporary folder.
set -euo pipefail
what=$1
build=$(cd "$2" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# The files under a folder, one relative path a line, sorted.
files() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

# Converts 31 bytes with the given binary and checks the text byte for byte.
converts() {
  printf 'abcdefghijklmnopqrstuvwxyz01234' > "$tmp/in.bin"
  printf '%s\n%s' 6162636465666768696A6B6C6D6E6F707172737475767778797A30313233 34 \
    > "$tmp/expected.hex"
  "$@" "$tmp/in.bin" "$tmp/out.hex" || fail "$* exited with $?"
  cmp "$tmp/out.hex" "$tmp/expected.hex" || fail "$* wrote $(od -c "$tmp/out.hex")"
}

case $what in
install)
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  installed=$'bin/hexconv\nshare/doc/hexconv/changelog\nshare/doc/hexconv/copyright\nshare/man/man1/hexconv.1'
  [ "$(files "$tmp/prefix")" = "$installed" ] || fail "installed: $(files "$tmp/prefix")"
  converts "$tmp/prefix/bin/hexconv"
  DESTDIR=$tmp/root cmake --install "$build" --prefix /usr/local >/dev/null
  [ "$(files "$tmp/root")" = "$(sed 's|^|usr/local/|' <<<"$installed")" ] ||
    fail "installed with DESTDIR: $(files "$tmp/root")"
  echo "install: hexconv, its manual, copyright and changelog, with --prefix and with DESTDIR"
  ;;
deb)
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(ls "$build"/hexconv_"$version"_*.deb)
  dpkg-deb -c "$deb"
  dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends Description
  [ "$(dpkg-deb -f "$deb" Package)" = hexconv ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
  [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
  maintainer=$(sed -n 's/^set(HEXCONV_MAINTAINER "\(.*\)")$/\1/p' "$(dirname "$0")/../CMakeLists.txt")
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "maintainer is not '$maintainer'"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long description"
  # A static hexconv needs nothing; a dynamic one must name what it links to.
  if file -L "$build/hexconv" | grep -qE 'statically linked|static-pie linked'; then
    [ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "a static binary with dependencies"
  else
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "a dynamic binary without libc6"
  fi
  dpkg-deb -x "$deb" "$tmp/root"
  packaged='usr/bin/hexconv
usr/share/doc/hexconv/changelog.gz
usr/share/doc/hexconv/copyright
usr/share/lintian/overrides/hexconv
usr/share/man/man1/hexconv.1.gz'
  [ "$(files "$tmp/root")" = "$packaged" ] || fail "packaged: $(files "$tmp/root")"
  converts "$tmp/root/usr/bin/hexconv"
  lint=$(zcat "$tmp/root/usr/share/man/man1/hexconv.1.gz" | mandoc -Tlint -W warning 2>&1) || true
  [ -z "$lint" ] || fail "packaged manual: $lint"
  # Hardened: position independent, relocations read-only and bound at start.
  bin=$tmp/root/usr/bin/hexconv
  readelf -h "$bin" | grep -q 'Type: *DYN' || fail "not a PIE: $(readelf -h "$bin" | grep Type)"
  readelf -l "$bin" | grep -q GNU_RELRO || fail "no read-only relocations"
  readelf -d "$bin" | grep -q 'BIND_NOW\|Flags:.* NOW' || fail "no immediate binding"
  lintian --fail-on error,warning "$deb" || fail "lintian"
  echo "deb: $(basename "$deb") holds /usr/bin/hexconv (a hardened PIE, which converts), its" \
    "gzipped manual and changelog, its copyright file; lintian finds no error or warning"
  ;;
zip)
  (cd "$build" && cpack -G ZIP >/dev/null)
  zip=$(ls "$build"/hexconv-"$version"-win*.zip)
  name=$(basename "$zip" .zip)
  unzip -l "$zip"
  unzip -q "$zip" -d "$tmp/zip"
  [ "$(files "$tmp/zip")" = "$name/LICENSE.txt"$'\n'"$name/README.md"$'\n'"$name/hexconv.exe" ] ||
    fail "zipped: $(files "$tmp/zip")"
  exe=$tmp/zip/$name/hexconv.exe
  case $name in
  *-win32) file "$exe" | grep -q 'PE32 executable.*Intel 80386' || fail "$(file "$exe")" ;;
  *-win64) file "$exe" | grep -q 'PE32+ executable.*x86-64' || fail "$(file "$exe")" ;;
  esac
  # The version resource: its strings are UTF-16.
  strings -el "$exe" > "$tmp/strings"
  for key in FileVersion ProductVersion ProductName FileDescription; do
    grep -qx "$key" "$tmp/strings" || fail "no $key in the version resource"
  done
  grep -A1 -x FileVersion "$tmp/strings" | grep -qx "$version" || fail "file version is not $version"
  grep -A1 -x ProductName "$tmp/strings" | grep -qx hexconv || fail "product name"
  # The application manifest, as plain text in the resources.
  for word in longPathAware asInvoker 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "$word" "$exe" || fail "no $word in the manifest"
  done
  grep -q 'Permission is hereby granted' "$tmp/zip/$name/LICENSE.txt" || fail "LICENSE.txt"
  echo "zip: $name.zip holds hexconv.exe (version resource $version, long-path manifest)," \
    "README.md and LICENSE.txt"
  ;;
same)
  again=$(cd "$3" && pwd)
  count=0
  for package in "$build"/hexconv[-_]"$version"*.deb "$build"/hexconv-"$version"-*.zip; do
    [ -e "$package" ] || continue
    cmp "$package" "$again/$(basename "$package")" || fail "$(basename "$package") differs"
    count=$((count + 1))
  done
  [ $count -gt 0 ] || fail "no package in $build"
  echo "same: $(cd "$build" && ls hexconv[-_]"$version"*.{deb,zip} 2>/dev/null) identical in $build and $again"
  ;;
*)
  fail "unknown check $what"
  ;;
esac
