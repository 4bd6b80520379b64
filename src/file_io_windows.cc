// Windows: names arrive as UTF-8 from Utf8Arguments and go to the wide API,
// files are opened in binary mode through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "file_io.h"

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

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Narrow(argv[i]));
  return args;
}

File OpenInput(const char* name) {
  const int fd = _wopen(Widen(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return kNoFile;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return kNoFile;
  }
  return fd;
}

// Windows has no inode numbers (st_ino is 0): a file is its volume serial
// number and its file index.
bool IsSameRegularFile(File input, const char* name) {
  const HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(input));
  if (in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) return false;
  // No access asked for: this only looks at the file, whoever has it open.
  const HANDLE out =
      CreateFileW(Widen(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileType(out) == FILE_TYPE_DISK && GetFileInformationByHandle(in, &a) &&
                    GetFileInformationByHandle(out, &b) &&
                    (b.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(out);
  return same;
}

File OpenOutput(const char* name) {
  const int fd =
      _wopen(Widen(name).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
             _S_IREAD | _S_IWRITE);
  return fd < 0 ? kNoFile : fd;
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

bool Close(File file) { return _close(file) == 0; }

void PrintLine(const std::string& text) {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
    const std::wstring line = Widen(text + "\r\n");
    DWORD written;
    WriteConsoleW(console, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  std::printf("%s\n", text.c_str());  // text mode: the line ends in CR LF
}

}  // namespace hexconv
