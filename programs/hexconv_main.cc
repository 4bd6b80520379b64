// hexconv IN OUT: writes the bytes of IN to OUT as hex text, 30 bytes a line.
// Prints nothing when it succeeds; otherwise one line on standard output, and
// the exit status says which kind of failure it was.
#include "run.h"

#ifdef _WIN32
// The wide command line: the narrow one holds only names in the ANSI code page.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) { return hexconv::RunWide(hexconv::kHexconv, argc, argv); }
#else
int main(int argc, char** argv) { return hexconv::Run(hexconv::kHexconv, argc, argv); }
#endif
