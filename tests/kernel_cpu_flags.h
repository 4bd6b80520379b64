// The check that the encoder and decoder tests make of their lists: each
// kernel claims exactly the CPUs that the system says have the flags its
// entry names. Only natively: under an emulator /proc/cpuinfo describes the
// host.
#ifndef HEXCONV_TESTS_KERNEL_CPU_FLAGS_H_
#define HEXCONV_TESTS_KERNEL_CPU_FLAGS_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hexconv {

// The words of text, split at white space.
inline std::set<std::string> Words(const std::string& text) {
  std::istringstream words(text);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// The flags that /proc/cpuinfo lists for this CPU: x86 "flags", ARM "Features".
inline std::set<std::string> CpuFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    const size_t colon = line.find(':');
    const std::string key = line.substr(0, line.find_first_of(" \t:"));
    if (colon == std::string::npos || (key != "flags" && key != "Features")) continue;
    return Words(line.substr(colon + 1));
  }
  return {};
}

// Prints the list (what: "encoders" or "decoders") and the one chosen, and
// compares each entry's supported with its cpu_flags and this CPU's.
template <typename List, typename Kernel>
void ExpectSupportedWhereTheSystemReportsTheFlags(const char* what, const List& kernels,
                                                  const Kernel& chosen) {
  std::printf("%s on this CPU:", what);
  for (const Kernel& k : kernels) std::printf(" %s%s", k.name, k.supported ? "" : " (unsupported)");
  std::printf("; chosen: %s\n", chosen.name);
  ASSERT_STREQ(kernels.front().name, "scalar");
  EXPECT_STREQ(kernels.front().cpu_flags, "");
#ifndef HEXCONV_NATIVE_TESTS
  std::printf("cross build: the CPU's own report is not read\n");
#else
  const std::set<std::string> flags = CpuFlags();
  if (flags.empty()) {
    std::printf("no CPU flags in /proc/cpuinfo: not compared\n");
    return;
  }
  for (const Kernel& k : kernels) {
    bool has_all = true;
    for (const std::string& flag : Words(k.cpu_flags)) has_all = has_all && flags.count(flag) > 0;
    EXPECT_EQ(k.supported, has_all) << k.name << " needs \"" << k.cpu_flags << "\"";
  }
#endif
}

}  // namespace hexconv

#endif  // HEXCONV_TESTS_KERNEL_CPU_FLAGS_H_
