// unhexconv IN OUT: writes to OUT the bytes that the hex text IN stands for.
// Prints nothing when it succeeds; otherwise one line on standard output, and
// the exit status says which kind of failure it was.
#include "run.h"

#ifdef _WIN32
// The wide command line: the narrow one holds only names in the ANSI code page.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) { return hexconv::RunWide(hexconv::kUnhexconv, argc, argv); }
#else
int main(int argc, char** argv) { return hexconv::Run(hexconv::kUnhexconv, argc, argv); }
#endif
