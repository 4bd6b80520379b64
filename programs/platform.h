// What the programs ask of the system, the one place where the platform
// shows: files by name as raw bytes, pipe sizes, buffer memory, the CPUs the
// process may use, and the message lines. Names go to the system exactly as
// given: no expansion, trimming or checks. Every function means the same on
// every platform.
#ifndef HEXCONV_PLATFORM_H_
#define HEXCONV_PLATFORM_H_

#include <cstddef>
#include <string>
#include <vector>

namespace hexconv {

// An open file; kNoFile when an open failed.
using File = int;
constexpr File kNoFile = -1;

// Opens a file for reading raw bytes. Fails for anything whose content is not
// a sequence of bytes, such as a directory, which POSIX lets one open. A pipe
// or FIFO is raised to 1 MiB, or to pipe-max-size where that is less (the
// largest capacity an unprivileged process may ask for; a privileged one is
// held to it too), never lowered by the program's choice; a refusal is taken
// quietly: its writer then hands over a block in one turn instead of many.
// Windows cannot change an anonymous pipe's buffer, which its creator sets.
// A descriptor's own name (/dev/stdin, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, for any N that the shell set up, open for
// reading) is not opened again: it is read through that descriptor's own
// open file, from where it stands, as a shell left it after a read. A file's
// own name is opened as ever, and read from its start. Windows has no such
// names. Every file the program opens, here and by OpenOutput, is numbered
// above the standard descriptors, so that one the shell left closed stays
// closed and no name or message of a standard stream reaches the program's
// own files.
File OpenInput(const char* name);

// Opens a file for writing raw bytes, creating it if it is absent. Its
// content is left alone: the name may reach the input itself, which only
// CompareFiles, on the two open files, can tell; PrepareOutput empties it.
// A descriptor's own name (/dev/stdout, /dev/stderr, /dev/fd/N, for any N
// that the shell set up, open for writing), or a name that reaches what a
// standard descriptor is open on (the file of >>log or 2>>log), is written
// through that descriptor's own open file, where the shell put it (at the
// end after >>, after what a group of commands wrote before), and *inherited
// is set: opened again, it would write from the start of a new open file,
// over what is there, and a socket cannot be opened by name at all. The name
// of a descriptor that the shell did not set up (one left closed, or one the
// program opened itself) is no file to open.
File OpenOutput(const char* name, bool* inherited);

// Whether two names reach one FIFO. Checked before either is opened, since
// opening one FIFO at both ends would wait forever. It only ever refuses: a
// name that changes meanwhile is caught, as any other, by CompareFiles.
bool NamesOneFifo(const char* input, const char* output);

enum class Sameness { kDifferent, kSame, kUnknown };

// Whether both open files are one file, however the two names were spelt
// (links included): one regular file, or one block device (a disk). Pipes,
// terminals and character devices never count: reading and writing the same
// one is fine. kUnknown when either file cannot be told, which must be taken
// as a refusal: going on would empty the input if it were the same.
Sameness CompareFiles(File input, File output);

// Readies an output opened by OpenOutput for the run. A regular file is cut
// to length 0; its modification time is that of this run even when it was
// empty already, as a replaced file's would be, so that tools such as make see
// the output as new. An inherited file is left as it is: the shell emptied
// it where it was asked to. A pipe or FIFO is enlarged as OpenInput
// does. A terminal or a device is left as it is. False on failure.
bool PrepareOutput(File output, bool inherited);

// Reads up to size bytes. Returns the count read, 0 at the end of the input,
// or -1 on a read error. A file that its owner made non-blocking (standard
// input shares the shell's open file) is waited for, as any other.
ptrdiff_t ReadSome(File file, void* buffer, size_t size);

// Writes all size bytes, waiting, as ReadSome does, for a non-blocking file;
// false on a write error.
bool WriteAll(File file, const void* buffer, size_t size);

// Memory for the read and write buffers: size bytes, starting on a page
// boundary (the system copies into and out of it faster than at the 16-byte
// alignment of new[]). Where the system offers it, its first 2 MiB are one
// huge page: the first touch of each fresh 4 KiB page is a fault that, on
// virtual machines, cost more than converting a whole 1 MiB file. A page is
// only taken when first touched, so memory that a run never uses costs none.
// Throws std::bad_alloc when there is no memory.
char* AllocateBuffers(size_t size);
void FreeBuffers(char* block, size_t size);

// The size of a regular file; -1 for anything else (a pipe, a device) and
// when it cannot be told.
long long RegularFileSize(File file);

// How many CPUs this process may run on: 1 when it is bound to one (taskset,
// a container's CPU set, a process affinity mask on Windows), else at least 1.
int UsableCpus();

// What an output is: a character device (/dev/null or NUL, a terminal, a
// console), a pipe (or a socket), or anything else (files, disks, and what
// cannot be told).
enum class OutputKind { kCharacterDevice, kPipe, kOther };
OutputKind KindOf(File file);

// Closes the file; false when the close reports an error, which for an output
// may be a write error that surfaced only now (NFS, some full disks).
bool Close(File file);

// Whether standard output is the file named input: one regular file, FIFO or
// disk, however either was reached (unhexconv a.hex /dev/stdout >> a.hex). A
// message printed there would be written into the input. False when either
// cannot be told, and for terminals, pipes of their own and other devices.
bool StandardOutputIs(const char* input);

// Prints one line on standard output, the three texts one after another,
// ending it as the platform ends lines of text. On POSIX it is one write
// where the output takes the line whole, from the caller's texts (no memory
// is taken), and a standard output left non-blocking is waited for, as
// WriteAll waits: a line is never cut. A reader of standard output that has
// gone does not end the program by a signal: the status must still tell the
// failure the line was about.
// On Windows the name is UTF-8, and a console shows it as typed, whatever its
// code page.
void PrintLine(const char* before, const char* name, const char* after = "");

#ifdef _WIN32
// The wide command line in UTF-8. Every name function here takes UTF-8 on
// Windows, so a name outside the ANSI code page still reaches the file.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);

// The UTF-8 name as the wide API is to open it: the \\?\ form of its full path
// when that is longer than the classic limit of MAX_PATH - 1 characters, so
// that it opens even where the system's long-path policy is off; any other
// name as given.
std::wstring SystemName(const char* utf8);
#endif

}  // namespace hexconv

#endif  // HEXCONV_PLATFORM_H_
