#include "hex_decode.h"

#include <array>
#include <cstring>

#include "kernel_families.h"

namespace hexconv {
namespace {

constexpr uint8_t kNotDigit = 0xFF;

// kValue[c] is the value of the hex digit c, either case, or kNotDigit.
constexpr std::array<uint8_t, 256> MakeValues() {
  std::array<uint8_t, 256> values{};
  for (auto& v : values) v = kNotDigit;
  for (int v = 0; v < 16; ++v) {
    values[static_cast<size_t>("0123456789ABCDEF"[v])] = static_cast<uint8_t>(v);
    values[static_cast<size_t>("0123456789abcdef"[v])] = static_cast<uint8_t>(v);
  }
  return values;
}
constexpr auto kValue = MakeValues();

// Both digits of a pair meet in one test: a value with a bit above the low
// four is no digit.
inline bool DecodePairs(const char* text, size_t pairs, uint8_t* out) {
  for (size_t i = 0; i < pairs; ++i) {
    const unsigned high = kValue[static_cast<uint8_t>(text[2 * i])];
    const unsigned low = kValue[static_cast<uint8_t>(text[2 * i + 1])];
    if (((high | low) & 0xF0) != 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

size_t DecodeLinesScalar(const char* text, size_t digits, size_t end_length, size_t lines,
                         uint8_t* out) {
  for (size_t done = 0; done < lines; ++done) {
    if (!DecodePairs(text, digits / 2, out) || !LineEndAt(text + digits, end_length)) return done;
    text += digits + end_length;
    out += digits / 2;
  }
  return lines;
}

void AddScalarDecoders(KernelList<Decoder>* decoders) {
  decoders->push_back(
      {"scalar", DecodeLinesScalar, DecodeMixedLinesWith<DecodeLinesScalar>, "", true});
}

namespace {

// Takes one character, c, at state's line and column; false when it is a
// flaw, with the column left on the flaw.
bool Step(char c, DecodeState* state, uint8_t** out) {
  const uint8_t value = kValue[static_cast<uint8_t>(c)];
  if (state->cr) {  // only an LF may follow a CR
    if (c != '\n') {
      --state->column;
      return false;
    }
    state->cr = false;
    ++state->line;
    state->column = 1;
    return true;
  }
  if (value != kNotDigit) {
    if (state->high < 0) {
      state->high = value;
    } else {
      *(*out)++ = static_cast<uint8_t>(state->high << 4 | value);
      state->high = -1;
    }
    ++state->column;
    return true;
  }
  // A line end with a digit waiting is a pair cut short: the flaw is there.
  if (state->high >= 0) return false;
  if (c == '\n') {
    ++state->line;
    state->column = 1;
    return true;
  }
  if (c == '\r') {
    state->cr = true;
    ++state->column;
    return true;
  }
  return false;
}

}  // namespace

DecodeResult DecodeHex(const Decoder& decoder, const char* text, size_t n, DecodeState* state,
                       uint8_t* out) {
  const char* p = text;
  const char* const end = text + n;
  uint8_t* o = out;
  while (p < end) {
    const bool between_pairs = state->high < 0 && !state->cr;
    if (between_pairs && state->column == 1) {
      if (state->line_end != 0) {
        // Whole lines shaped like the last one, as nearly every line is.
        const size_t length = state->line_digits + state->line_end;
        const size_t lines =
            decoder.decode_lines(p, state->line_digits, state->line_end,
                                 static_cast<size_t>(end - p) / length, o);
        p += lines * length;
        o += lines * (state->line_digits / 2);
        state->line += lines;
        if (p == end) break;
      }
      // Lines whose shape changes from one to the next, until two in a row
      // share a shape, which the run above then takes on.
      const LineRun run = decoder.decode_mixed_lines(p, static_cast<size_t>(end - p), o);
      if (run.lines > 0) {
        p += run.chars;
        o += run.bytes;
        state->line += run.lines;
        state->line_digits = run.digits;
        state->line_end = run.end_length;
        continue;
      }
    }
    const char* slow_end = p + 1;
    if (between_pairs) {
      // The rest of this line, or of the text when its end is not here yet;
      // a CR at the very end may be the first half of a line end.
      const char* const lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      const char* run_end = lf != nullptr ? lf : end;
      size_t end_length = lf != nullptr ? 1 : 0;
      if (run_end > p && run_end[-1] == '\r') {
        --run_end;
        end_length = lf != nullptr ? 2 : 0;
      }
      const size_t digits = static_cast<size_t>(run_end - p);
      const size_t pairs = digits / 2;
      // A good line that starts here would have been the mixed-line
      // kernel's: one that ends here began in an earlier piece, and its
      // shape is no shape to try on the next lines.
      if ((digits % 2 == 0 || lf == nullptr) && (lf != nullptr || pairs > 0) &&
          decoder.decode_lines(p, 2 * pairs, lf != nullptr ? end_length : 0, 1, o) == 1) {
        o += pairs;
        if (lf != nullptr) {
          p = lf + 1;
          ++state->line;
          state->column = 1;
        } else {
          p += 2 * pairs;
          state->column += 2 * pairs;
        }
        continue;
      }
      // Unless the text simply ends here, the line holds a flaw: the steps
      // below find it, without trying whole pairs again.
      slow_end = lf != nullptr ? lf + 1 : end;
    }
    for (; p < slow_end; ++p) {
      if (!Step(*p, state, &o)) {
        // A CR still waiting is the flaw, the character before this one.
        state->offset += static_cast<uint64_t>(p - text) - (state->cr ? 1 : 0);
        return {static_cast<size_t>(o - out), true};
      }
    }
  }
  state->offset += n;
  return {static_cast<size_t>(o - out), false};
}

bool FinishDecode(DecodeState* state) {
  if (state->cr) {
    --state->column;
    --state->offset;
    return false;
  }
  return state->high < 0;
}

}  // namespace hexconv
