// The kernels the programs choose under the runner, told in every run's log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli_harness.h"

namespace hexconv {
namespace {

// Which encoder and decoder the programs choose here, as the probe built from
// the same sources beside them tells: printed, so that a stage's log shows
// which kernels its runs used, and, when HEXCONV_KERNEL names one, the one
// that both must be (a runner that emulates a CPU picks them).
TEST(Kernels, ChosenUnderThisRunner) {
  const std::string probe =
      (fs::path(kBin).parent_path() / (kWindowsBin ? "kernel_probe.exe" : "kernel_probe")).string();
  ASSERT_TRUE(fs::exists(probe)) << probe;
  const Result r = RunProgram(probe, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string said = r.out.substr(0, r.out.find_first_of("\r\n"));
  std::printf("kernels %s: %s\n", kRunner.empty() ? "natively" : ("under " + kRunner).c_str(),
              said.c_str());
  const std::string wanted = EnvOr("HEXCONV_KERNEL", "");
  if (!wanted.empty()) {
    EXPECT_EQ(said, "encoder " + wanted + ", decoder " + wanted);
  }
}

}  // namespace
}  // namespace hexconv
