// The run that hexconv and unhexconv share: two names on the command line,
// the memory, opening both files, the same-file check, emptying the output,
// the read-transform-write loop, closing, the messages and the exit status.
// Each program's entry hands it the direction.
#ifndef HEXCONV_RUN_H_
#define HEXCONV_RUN_H_

namespace hexconv {

struct Direction {
  const char* program;  // the name in the usage line when the system gives none
  bool decode;          // hex text to bytes; else bytes to hex text
  // The message when the output cannot be opened, before its name. hexconv's
  // spelling is kept: scripts match it.
  const char* cannot_open_output;
};

constexpr Direction kHexconv = {"hexconv", false, "Cannot open ouput file "};
constexpr Direction kUnhexconv = {"unhexconv", true, "Cannot open output file "};

// Runs the program with the command line as the system gave it; returns the
// exit status.
int Run(const Direction& direction, int argc, char** argv);

// Runs Run on the wide command line, which Windows needs for names outside
// the ANSI code page; Run itself elsewhere.
#ifdef _WIN32
int RunWide(const Direction& direction, int argc, wchar_t** argv);
#endif

}  // namespace hexconv

#endif  // HEXCONV_RUN_H_
