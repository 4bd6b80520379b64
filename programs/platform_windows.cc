// Windows: names arrive as UTF-8 from Utf8Arguments and go to the wide API,
// files are opened in binary mode through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform.h"

namespace hexconv {
namespace {

// Large reads and writes are cut to this, which fits the runtime's int counts.
constexpr size_t kMaxIo = size_t{1} << 30;

std::wstring Widen(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Narrow(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
  utf8.pop_back();  // the terminating zero
  return utf8;
}

// The name as the system is to open it, given the full path that
// GetFullPathNameW makes of it (. and .. resolved, each / now a backslash).
// A full path longer than the classic limit of MAX_PATH - 1 characters takes
// the \\?\ form, which has no such limit, so that the name opens even where
// the system's long-path policy is off. Short names, devices such as NUL and
// CON among them, go to the system as given, and so do names that start with
// \\?\: only that very spelling skips the system's normalizing, so such a name
// is the file's exact name.
std::wstring ExtendedName(const std::wstring& name, const std::wstring& full) {
  const std::wstring extended = L"\\\\?\\";
  if (full.size() < MAX_PATH || name.compare(0, 4, extended) == 0) return name;
  if (full.compare(0, 2, L"\\\\") != 0) return extended + full;  // C:\dir
  // \\?\ (spelt //?/ or \\?/ in the name) or the device namespace \\.\: the same path
  if ((full[2] == L'?' || full[2] == L'.') && full[3] == L'\\') return extended + full.substr(4);
  return extended + L"UNC" + full.substr(1);  // \\server\share
}

enum class DiskFile { kNone, kUnknown, kKnown };

// The identity of an open disk file: kNone for anything else (a console, a
// pipe, a device, a folder), kUnknown when the system would not tell. The
// 128-bit file id is the one ReFS needs; systems before Windows 8 refuse to
// give it, and there the 64-bit file index identifies a file.
DiskFile DiskFileId(HANDLE handle, FILE_ID_INFO* id) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return DiskFile::kUnknown;
  if (GetFileType(handle) != FILE_TYPE_DISK) return DiskFile::kNone;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return DiskFile::kUnknown;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DiskFile::kNone;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, id, sizeof *id)) return DiskFile::kKnown;
  *id = FILE_ID_INFO{};
  id->VolumeSerialNumber = info.dwVolumeSerialNumber;
  const DWORD index[2] = {info.nFileIndexLow, info.nFileIndexHigh};
  std::memcpy(id->FileId.Identifier, index, sizeof index);
  return DiskFile::kKnown;
}

DiskFile DiskFileId(File file, FILE_ID_INFO* id) {
  return DiskFileId(reinterpret_cast<HANDLE>(_get_osfhandle(file)), id);
}

bool SameId(const FILE_ID_INFO& a, const FILE_ID_INFO& b) {
  return a.VolumeSerialNumber == b.VolumeSerialNumber &&
         std::memcmp(&a.FileId, &b.FileId, sizeof a.FileId) == 0;
}

}  // namespace

std::wstring SystemName(const char* utf8) {
  const std::wstring name = Widen(utf8);
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);  // with the zero
  std::wstring full(size, L'\0');
  const DWORD length = size == 0 ? 0 : GetFullPathNameW(name.c_str(), size, &full[0], nullptr);
  full.resize(length < size ? length : 0);  // none when the call failed
  return ExtendedName(name, full);
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Narrow(argv[i]));
  return args;
}

File OpenInput(const char* name) {
  const int fd = _wopen(SystemName(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return kNoFile;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return kNoFile;
  }
  return fd;
}

// Windows has no name for a standard handle that a shell set up (CON and
// CONOUT$ open the console anew), so the output is always opened by its name.
File OpenOutput(const char* name, bool* inherited) {
  *inherited = false;
  const int fd = _wopen(SystemName(name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  return fd < 0 ? kNoFile : fd;
}

// Windows has no FIFOs that a name reaches twice: pipes open by the pipe
// namespace, and a pipe's two ends are two handles.
bool NamesOneFifo(const char*, const char*) { return false; }

// Windows has no inode numbers (st_ino is 0): a file is its volume serial
// number and its file id.
Sameness CompareFiles(File input, File output) {
  FILE_ID_INFO in, out;
  const DiskFile in_kind = DiskFileId(input, &in), out_kind = DiskFileId(output, &out);
  if (in_kind == DiskFile::kUnknown || out_kind == DiskFile::kUnknown) return Sameness::kUnknown;
  if (in_kind == DiskFile::kNone || out_kind == DiskFile::kNone) return Sameness::kDifferent;
  return SameId(in, out) ? Sameness::kSame : Sameness::kDifferent;
}

// The input is opened for its attributes only, which even a file that
// cannot be read allows, and only to be told apart.
bool StandardOutputIs(const char* input) {
  std::wstring name;
  try {  // the message of a run short of memory is printed as ever
    name = SystemName(input);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_ID_INFO in, out;
  const bool same = DiskFileId(file, &in) == DiskFile::kKnown &&
                    DiskFileId(GetStdHandle(STD_OUTPUT_HANDLE), &out) == DiskFile::kKnown &&
                    SameId(in, out);
  CloseHandle(file);
  return same;
}

bool PrepareOutput(File output, bool inherited) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(output));
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(handle) != FILE_TYPE_DISK || inherited) return true;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return false;
  if (size.QuadPart != 0) return _chsize_s(output, 0) == 0;
  // An empty file keeps its length; its time becomes this run's, as a
  // replaced file's would (make and other tools compare it). Only the date
  // depends on that, never the bytes: a failure is let be.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SetFileTime(handle, nullptr, nullptr, &now);
  return true;
}

ptrdiff_t ReadSome(File file, void* buffer, size_t size) {
  return _read(file, buffer, static_cast<unsigned>(std::min(size, kMaxIo)));
}

bool WriteAll(File file, const void* buffer, size_t size) {
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const int n = _write(file, p, static_cast<unsigned>(std::min(size, kMaxIo)));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

char* AllocateBuffers(size_t size) {
  void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<char*>(block);
}

void FreeBuffers(char* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

long long RegularFileSize(File file) {
  struct _stat64 st;
  return _fstat64(file, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG
             ? static_cast<long long>(st.st_size)
             : -1;
}

int UsableCpus() {
  DWORD_PTR process, system;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return std::max(count, 1);
}

OutputKind KindOf(File file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  if (handle == INVALID_HANDLE_VALUE) return OutputKind::kOther;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return OutputKind::kCharacterDevice;
    case FILE_TYPE_PIPE:
      return OutputKind::kPipe;
    default:
      return OutputKind::kOther;
  }
}

bool Close(File file) { return _close(file) == 0; }

void PrintLine(const char* before, const char* name, const char* after) {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
    const std::wstring line = Widen(std::string(before) + name + after + "\r\n");
    DWORD written;
    WriteConsoleW(console, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  std::printf("%s%s%s\n", before, name, after);  // text mode: the line ends in CR LF
}

}  // namespace hexconv
