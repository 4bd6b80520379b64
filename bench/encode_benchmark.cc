// Encoder speed in memory: each encoder this CPU supports, on random input of
// a few sizes that stay in the caches. Reports input bytes per second.
//
//   build/bench-encode/encode_benchmark [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hex_encode.h"

namespace hexconv {
namespace {

void BM_Encode(benchmark::State& state, const Encoder& encoder) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(n);
  std::mt19937 rng(1);
  for (auto& b : in) b = static_cast<uint8_t>(rng());
  std::vector<char> out(MaxEncodedSize(n));
  for (auto _ : state) {
    int column = 0;
    benchmark::DoNotOptimize(EncodeHex(encoder, in.data(), n, &column, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace
}  // namespace hexconv

int main(int argc, char** argv) {
  for (const hexconv::Encoder& encoder : hexconv::AllEncoders()) {
    if (!encoder.supported) continue;
    // 30 KiB stays in L1/L2; 480 KiB is the program's chunk.
    benchmark::RegisterBenchmark((std::string("Encode/") + encoder.name).c_str(),
                                 hexconv::BM_Encode, encoder)
        ->Arg(30 * 1024)
        ->Arg(480 * 1024)
        ->Arg(4 << 20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
