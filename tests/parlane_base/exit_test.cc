#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// libcrypto's exit clean-up comes after the destructors of the program's
// globals, also of those built before the HTTP stack first initialised it:
// the threads they end at exit still hold libcrypto state until then (under
// the leak checker, state lost to an earlier clean-up fails the probe).
TEST(ParlaneBaseExit, LibcryptoOutlivesTheGlobalThatEndsTheLoopersAtExit) {
  FILE* probe = ::popen(PARLANE_BASE_EXIT_PROBE " 2>&1", "r");
  ASSERT_NE(probe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, probe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(probe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output, "libcrypto up when the module ended: yes\n");
}

}  // namespace
