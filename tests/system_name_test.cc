// The names hexconv gives the wide API on Windows, from the names it is given.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform.h"

namespace hexconv {
namespace {

// Copies each char into one wchar_t, which keeps the text right for ASCII only; the names built in
// these tests hold nothing else.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Utf8(const std::wstring& wide) {
  // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for its two), so
  // the conversion always fits; resize then cuts the string to the count returned.
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(static_cast<size_t>(
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0],
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

std::string Slashes(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Relative names are read against the current folder, which must be short
// enough that the short ones stay short.
class SystemNameTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
    // On success the length leaves out the terminating null. A folder too long for the buffer
    // gives the size needed, and a failure gives 0; both leave cwd_ empty, so the check below
    // fails and the test body does not run.
    cwd_.assign(buffer, length < MAX_PATH ? length : 0);
    // The size is tested first so that cwd_[1] and back() are not read from an empty string.
    ASSERT_TRUE(cwd_.size() > 3 && cwd_.size() < 200 && cwd_[1] == L':' && cwd_.back() != L'\\')
        << "run in a folder of a drive, not its root, of under 200 characters: " << Utf8(cwd_);
  }

  std::wstring cwd_;  // C:\build
};

TEST_F(SystemNameTest, ShortNamesAndDevicesGoAsGiven) {
  // 3 + 256 = 259 characters, which with the null just fill MAX_PATH (260).
  const std::string at_limit = "C:\\" + std::string(MAX_PATH - 4, 'x');  // MAX_PATH - 1 long
  const char* const names[] = {
      "in.bin",
      "..\\in.bin",
      "dir/in.bin",
      "C:in.bin",
      "C:\\dir\\..\\in.bin",
      "\\\\?\\C:\\dir\\in.bin",
      "//?/C:/dir/in.bin",
      "\\\\.\\C:\\dir\\in.bin",
      "\\\\server\\share\\in.bin",
      "//server/share/in.bin",
      "NUL",
      "CON",
      "COM1",
      "\\\\.\\COM1",
      "",
      at_limit.c_str(),
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Slashes, dots and prefixes must all come back untouched, not just names that mean the same.
    EXPECT_EQ(SystemName(name), Wide(name));
  }
}

TEST_F(SystemNameTest, LongNamesTakeTheExtendedForm) {
  const std::string drive = Utf8(cwd_.substr(0, 2));                    // C:
  const std::string folder = Utf8(cwd_.substr(cwd_.rfind(L'\\') + 1));  // build

  const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
  const std::string deep = a + "\\" + b + "\\" + c + "\\in.bin";  // 309 characters
  // A relative name is expected to be joined to the current folder: \\?\C:\build\aaa...\in.bin.
  const std::wstring here = L"\\\\?\\" + cwd_ + L"\\" + Wide(deep);
  const std::wstring on_c = L"\\\\?\\C:\\" + Wide(deep);
  const std::wstring on_share = L"\\\\?\\UNC\\server\\share\\" + Wide(deep);
  // 3 + 257 = 260 characters, one more than at_limit above: the shortest drive name that must gain
  // the prefix.
  const std::string past_limit = "C:\\" + std::string(MAX_PATH - 3, 'x');  // MAX_PATH long
  const std::string verbatim = "\\\\?\\C:\\" + a + "\\.\\..\\" + deep + ". ";
  const std::string verbatim_unc = "\\\\?\\UNC\\server\\share\\" + deep;
  const struct {
    std::string name;
    std::wstring expected;
  } cases[] = {
      {past_limit, Wide("\\\\?\\" + past_limit)},
      {deep, here},
      {Slashes(deep), here},
      {a + "\\.\\" + b + "\\..\\" + b + "\\" + c + "\\in.bin", here},
      {"..\\" + folder + "\\" + deep, here},
      {drive + deep, here},  // relative to the current folder of its drive
      {"\\" + deep, L"\\\\?\\" + Wide(drive) + L"\\" + Wide(deep)},  // from its root
      {"C:\\" + deep, on_c},
      {"C:/" + Slashes(deep), on_c},
      {"C:\\" + deep + ". .", on_c},  // trailing dots and spaces go, as in short names
      {verbatim, Wide(verbatim)},     // . and .., trailing dots and spaces stay
      {verbatim_unc, Wide(verbatim_unc)},
      {"//?/C:/" + Slashes(deep), on_c},
      {"//?/C:/" + a + "/" + c + "/../" + b + "/" + c + "/in.bin", on_c},
      {"\\\\?/C:/" + Slashes(deep), on_c},
      {"\\\\.\\C:\\" + deep, on_c},
      {"//./C:/" + Slashes(deep), on_c},
      {"\\\\server\\share\\" + deep, on_share},
      {"//server/share/" + a + "/../" + Slashes(deep), on_share},
      {"//?/UNC/server/share/" + Slashes(deep), on_share},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SystemName(name.c_str()), expected);
  }
}

}  // namespace
}  // namespace hexconv
