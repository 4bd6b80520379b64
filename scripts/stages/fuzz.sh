# fuzz: 38 s of fuzzing the encoders through the API against the plain reference of `tests/reference.h` and, side by side, 38 s the decoders
# Sourced by scripts/test.sh, after scripts/test-lib.sh.

packages[fuzz]="clang libclang-rt-dev"
runs[fuzz]="fuzz-encode fuzz-decode"

# Every encoder against the scalar one, and every decoder against the plain
# reference of tests/reference.h, on generated inputs, 38 s each, side by
# side (about 55 s with the build).
# Each corpus is kept in the build folder, so later runs go further.
stage_fuzz() {
  CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXCONV_WERROR=ON \
    -DHEXCONV_BUILD_TESTS=OFF -DHEXCONV_BUILD_FUZZER=ON >/dev/null
  cmake --build build/fuzz -j "$jobs" --target encode_fuzzer decode_fuzzer
  # Both at once, each on a core of its own; each fails the stage on a find.
  local fuzzer pids=() status=0
  for fuzzer in encode decode; do
    mkdir -p "build/fuzz/corpus-$fuzzer"
    check "fuzz-$fuzzer" "build/fuzz/${fuzzer}_fuzzer" -max_total_time=38 -max_len=4096 \
      -artifact_prefix=build/fuzz/ "build/fuzz/corpus-$fuzzer" >"build/fuzz/$fuzzer.log" 2>&1 &
    pids+=($!)
  done
  local pid
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  if [ $status -eq 0 ]; then
    tail -n 1 build/fuzz/encode.log build/fuzz/decode.log
  else
    cat build/fuzz/encode.log build/fuzz/decode.log
  fi
  return $status
}
