# package: `cmake --install`, programs of another project built against the installed library, and the three Debian packages, unpacked, run and checked by lintian and for their hardening; a second build and two `git archive` exports give the same bytes
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[package]="mandoc strace dpkg-dev file lintian pkgconf"
runs[package]="install consumer deb again-release exports"

stage_package() {
  # Built, not configured again: other lanes may be running the release
  # build's cli_test meanwhile.
  [ -e build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" >/dev/null
  check install bash tests/package_test.sh install build/release
  check consumer bash tests/package_test.sh consumer build/release
  check deb bash tests/package_test.sh deb build/release
  packs_the_same release DEB
  exports_pack_the_same
}

# Two exports of the last commit without .git, as a release tarball is,
# packed at two times, give the same .deb: the changelog dates them.
exports_pack_the_same() {
  local export
  for export in build/export-1 build/export-2; do
    rm -rf "$export"
    mkdir -p "$export/src"
    git archive HEAD | tar -x -C "$export/src"
    cmake -S "$export/src" -B "$export/build" -DCMAKE_BUILD_TYPE=Release \
      -DHEXCONV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$export/build" -j "$jobs" >/dev/null
    (cd "$export/build" && cpack -G DEB >/dev/null)
    sleep 1
  done
  check exports bash tests/package_test.sh same build/export-1/build build/export-2/build
}
