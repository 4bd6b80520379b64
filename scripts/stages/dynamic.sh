# dynamic: a build whose compiler cannot link statically (as without static C and C++ libraries) links dynamically and passes every test
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[dynamic]="mandoc strace file"
skips[dynamic]="${skips[release]}"
runs[dynamic]="dynamic-links dynamic"

# Where static linking is impossible the build says so once, links the programs
# dynamically (still a PIE), and every test passes.
stage_dynamic() {
  rm -rf build/dynamic
  cmake -S . -B build/dynamic -DCMAKE_CXX_COMPILER="$PWD/tests/cxx-without-static.sh" \
    -DCMAKE_BUILD_TYPE=Release -DHEXCONV_WERROR=ON | grep 'the programs are linked dynamically'
  cmake --build build/dynamic -j "$jobs"
  check dynamic-links bash -c "file build/dynamic/hexconv build/dynamic/unhexconv |
    grep -c 'dynamically linked' | grep -qx 2"
  (cd build/dynamic && ctest_run dynamic . --output-on-failure --no-tests=error)
}
