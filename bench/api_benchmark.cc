// The library's speed in memory, through its public API (hexconv.h): every
// kernel this CPU has, chosen with hexconv_use_kernel, at 4 KiB, 480 KiB and
// 4 MiB of bytes: plain encoding and decoding, lines of 30 bytes (hexconv's)
// and of 16, beside memcpy of the same output, the memory's own limit.
// Encoders report bytes in per second; decoders characters of text in per
// second (twice the bytes, and a line feed a line); each memcpy row reports
// the same unit as the rows it stands beside, for a copy of their output.
//
//   build/bench-api/api_benchmark [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hexconv.h"

namespace {

std::vector<unsigned char> RandomBytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  std::mt19937 rng(1);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// The kernel a run was registered for, made the one in use before it.
void Use(benchmark::State& state, const std::string& kernel) {
  if (hexconv_use_kernel(kernel.c_str()) != 0) state.SkipWithError("no such kernel here");
}

// width 0: plain.
void BM_Encode(benchmark::State& state, std::string kernel, size_t width) {
  Use(state, kernel);
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char> in = RandomBytes(n);
  std::vector<char> out(hexconv_line_encode_bound(width > 0 ? width : 1, n));
  for (auto _ : state) {
    if (width == 0) {
      benchmark::DoNotOptimize(hexconv_encode(out.data(), in.data(), n, 0));
    } else {
      hexconv_line_encoder e;
      hexconv_line_encoder_init(&e, width, 0);
      benchmark::DoNotOptimize(hexconv_line_encode(&e, out.data(), in.data(), n));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

std::string Text(size_t n, size_t width) {
  const std::vector<unsigned char> bytes = RandomBytes(n);
  std::string text(hexconv_line_encode_bound(width > 0 ? width : 1, n), '\0');
  if (width == 0) {
    text.resize(hexconv_encode(&text[0], bytes.data(), n, 0));
  } else {
    hexconv_line_encoder e;
    hexconv_line_encoder_init(&e, width, 0);
    text.resize(hexconv_line_encode(&e, &text[0], bytes.data(), n));
  }
  return text;
}

void BM_Decode(benchmark::State& state, std::string kernel, size_t width) {
  Use(state, kernel);
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text = Text(n, width);
  std::vector<unsigned char> out(n + 1);
  for (auto _ : state) {
    hexconv_result r;
    if (width == 0) {
      r = hexconv_decode(out.data(), text.data(), text.size());
    } else {
      hexconv_line_decoder d;
      hexconv_line_decoder_init(&d);
      r = hexconv_line_decode(&d, out.data(), text.data(), text.size());
    }
    if (r.flawed || r.written != n) state.SkipWithError("a flaw in the text");
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A copy of out_bytes, reported as the processed bytes of the rows beside it.
// Both ends in one block, the copy's 2 KiB past a 4 KiB boundary from its
// source: glibc's memcpy on this AMD EPYC ran at 1.4 GB/s for 8 KiB, and
// 5 GB/s for 480 KiB, between two vectors of their own, whose distance
// happened to be a near multiple of 4 KiB.
void BM_Memcpy(benchmark::State& state, bool decode_side) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t out_bytes = decode_side ? n : 2 * n;
  const size_t gap = (out_bytes + 4095) / 4096 * 4096 + 2048;
  std::vector<unsigned char> block = RandomBytes(gap + out_bytes);
  const unsigned char* const from = block.data();
  unsigned char* const to = block.data() + gap;
  for (auto _ : state) {
    std::memcpy(to, from, out_bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (decode_side ? 2 * n : n)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string best = hexconv_kernel();
  std::vector<std::string> kernels;
  for (const char* name : {"scalar", "ssse3", "avx2", "avx512", "neon"}) {
    if (hexconv_use_kernel(name) == 0) kernels.push_back(name);
  }
  hexconv_use_kernel(best.c_str());
  const auto sizes = [](benchmark::internal::Benchmark* b) {
    b->Arg(4 << 10)->Arg(480 << 10)->Arg(4 << 20);
  };
  for (const bool decode : {false, true}) {
    benchmark::RegisterBenchmark(decode ? "Memcpy/decode-output" : "Memcpy/encode-output",
                                 BM_Memcpy, decode)
        ->Apply(sizes);
    for (const std::string& kernel : kernels) {
      for (size_t width : {0, 30, 16}) {
        const std::string name = std::string(decode ? "Decode/" : "Encode/") +
                                 (width == 0 ? "plain" : "lines" + std::to_string(width)) + "/" +
                                 kernel;
        benchmark::RegisterBenchmark(name.c_str(), decode ? BM_Decode : BM_Encode, kernel, width)
            ->Apply(sizes);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
