// Encoder and decoder speed in memory: each kernel this CPU supports, on a few
// sizes that stay in the caches or nearly. The encoders take random bytes and
// report input bytes per second; the decoders take hexconv's text of random
// bytes, or text whose line length changes from line to line, and report text
// bytes per second.
//
//   build/bench-encode/encode_benchmark [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hex_decode.h"
#include "hex_encode.h"

namespace hexconv {
namespace {

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 rng(1);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_Encode(benchmark::State& state, const Encoder& encoder) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> in = RandomBytes(n);
  std::vector<char> out(MaxEncodedSize(kBytesPerLine, n));
  for (auto _ : state) {
    size_t column = 0;
    benchmark::DoNotOptimize(
        EncodeHex(encoder, kUpper, kBytesPerLine, in.data(), n, &column, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Decodes text, which must have no flaw, again and again.
void DecodeText(benchmark::State& state, const Decoder& decoder, const std::string& text) {
  std::vector<uint8_t> out(MaxDecodedSize(text.size()));
  for (auto _ : state) {
    DecodeState decode_state;
    const DecodeResult r = DecodeHex(decoder, text.data(), text.size(), &decode_state, out.data());
    if (r.flaw) state.SkipWithError("a flaw in the text");
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Decode(benchmark::State& state, const Decoder& decoder) {
  // n characters of text as hexconv writes it, cut after the last whole pair.
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> bytes = RandomBytes(n / 2);
  std::string text(MaxEncodedSize(kBytesPerLine, bytes.size()), '\0');
  size_t column = 0;
  text.resize(EncodeHex(BestEncoder(), kUpper, kBytesPerLine, bytes.data(), bytes.size(), &column,
                        &text[0]));
  text.resize(n - n % kCharsPerLine % 2);
  DecodeText(state, decoder, text);
}

// Text as an editor or a paste leaves it: lines of 0 to 100 digits, each line
// a length drawn at random, ended by line_end; whole lines up to n characters.
void BM_DecodeMixed(benchmark::State& state, const Decoder& decoder, const char* line_end) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::mt19937 rng(2);
  std::string text;
  for (;;) {
    std::string line(2 * (rng() % 51), '\0');
    for (char& c : line) c = kUpper.digits[rng() % 16];
    line += line_end;
    if (text.size() + line.size() > n) break;
    text += line;
  }
  DecodeText(state, decoder, text);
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
  for (const hexconv::Decoder& decoder : hexconv::AllDecoders()) {
    if (!decoder.supported) continue;
    // The text of the encoder's sizes.
    benchmark::RegisterBenchmark((std::string("Decode/") + decoder.name).c_str(),
                                 hexconv::BM_Decode, decoder)
        ->Arg(60 * 1024)
        ->Arg(960 * 1024)
        ->Arg(8 << 20);
    benchmark::RegisterBenchmark((std::string("DecodeMixed/") + decoder.name).c_str(),
                                 hexconv::BM_DecodeMixed, decoder, "\n")
        ->Arg(60 * 1024)
        ->Arg(960 * 1024)
        ->Arg(8 << 20);
    benchmark::RegisterBenchmark((std::string("DecodeMixedCrlf/") + decoder.name).c_str(),
                                 hexconv::BM_DecodeMixed, decoder, "\r\n")
        ->Arg(960 * 1024);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
