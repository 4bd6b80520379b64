#!/usr/bin/env bash
# Builds and checks what hexconv ships, from build folders already built:
#   bash tests/package_test.sh install BUILD   cmake --install, with a prefix and with DESTDIR
#   bash tests/package_test.sh deb BUILD       the Debian package (a Linux Release build)
#   bash tests/package_test.sh zip BUILD       a Windows zip (a MinGW build)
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

# Converts 31 bytes with the given binary and checks the text.
converts() {
  printf 'abcdefghijklmnopqrstuvwxyz01234' > "$tmp/in.bin"
  "$@" "$tmp/in.bin" "$tmp/out.hex" || fail "$* exited with $?"
  expected='6162636465666768696A6B6C6D6E6F707172737475767778797A3031323334'
  [ "$(cat "$tmp/out.hex")" = "${expected:0:60}"$'\n'"${expected:60}" ] || fail "$* wrote $(cat "$tmp/out.hex")"
}

case $what in
install)
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  [ "$(files "$tmp/prefix")" = $'bin/hexconv\nshare/man/man1/hexconv.1' ] ||
    fail "installed: $(files "$tmp/prefix")"
  converts "$tmp/prefix/bin/hexconv"
  DESTDIR=$tmp/root cmake --install "$build" --prefix /usr/local >/dev/null
  [ "$(files "$tmp/root")" = $'usr/local/bin/hexconv\nusr/local/share/man/man1/hexconv.1' ] ||
    fail "installed with DESTDIR: $(files "$tmp/root")"
  echo "install: bin/hexconv and share/man/man1/hexconv.1, with --prefix and with DESTDIR"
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
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long description"
  # A static hexconv needs nothing; a dynamic one must name what it links to.
  if file -L "$build/hexconv" | grep -q 'statically linked'; then
    [ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "a static binary with dependencies"
  else
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "a dynamic binary without libc6"
  fi
  dpkg-deb -x "$deb" "$tmp/root"
  [ "$(files "$tmp/root")" = $'usr/bin/hexconv\nusr/share/man/man1/hexconv.1.gz' ] ||
    fail "packaged: $(files "$tmp/root")"
  converts "$tmp/root/usr/bin/hexconv"
  lint=$(zcat "$tmp/root/usr/share/man/man1/hexconv.1.gz" | mandoc -Tlint -W warning 2>&1) || true
  [ -z "$lint" ] || fail "packaged manual: $lint"
  echo "deb: $(basename "$deb") holds /usr/bin/hexconv, which converts, and its gzipped manual"
  ;;
zip)
  (cd "$build" && cpack -G ZIP >/dev/null)
  zip=$(ls "$build"/hexconv-"$version"-win*.zip)
  name=$(basename "$zip" .zip)
  unzip -l "$zip"
  unzip -q "$zip" -d "$tmp/zip"
  [ "$(files "$tmp/zip")" = "$name/README.md"$'\n'"$name/hexconv.exe" ] ||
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
  echo "zip: $name.zip holds hexconv.exe (version resource $version) and README.md"
  ;;
*)
  fail "unknown check $what"
  ;;
esac
