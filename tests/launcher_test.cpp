// The tests' launcher of binaries, on the shell: what it passes in (arguments, standard input,
// environment changes, limits), what it brings back (status, signal, both outputs, however
// large), and a launch that fails, which must throw rather than pass for an exit status.
#include "launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <system_error>

namespace {

const std::string shell = "/bin/sh";

TEST(Launcher, PassesArgumentsInputAndEnvironmentAndCapturesBothOutputs) {
  setenv("NATJOIN_LAUNCHER_KEPT", "kept", 1);
  setenv("NATJOIN_LAUNCHER_GONE", "gone", 1);
  setenv("NATJOIN_LAUNCHER_CHANGED", "old", 1);
  launchResult result =
      runBinary(shell,
                {"-c",
                 "cat; echo \"$0 $NATJOIN_LAUNCHER_KEPT ${NATJOIN_LAUNCHER_GONE-unset} "
                 "$NATJOIN_LAUNCHER_CHANGED $NATJOIN_LAUNCHER_NEW\" >&2; exit 3",
                 "first"},
                {.environment = {"NATJOIN_LAUNCHER_GONE", "NATJOIN_LAUNCHER_CHANGED=new",
                                 "NATJOIN_LAUNCHER_NEW=added"},
                 .input = std::string("line\n\0byte", 10)});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.out, std::string("line\n\0byte", 10));
  EXPECT_EQ(result.err, "first kept unset new added\n");
  EXPECT_STREQ(getenv("NATJOIN_LAUNCHER_CHANGED"), "old");  // the test's own is unchanged
  for (const char* name :
       {"NATJOIN_LAUNCHER_KEPT", "NATJOIN_LAUNCHER_GONE", "NATJOIN_LAUNCHER_CHANGED"})
    unsetenv(name);
}

// Far more than a pipe holds, on both outputs at once: a launcher that read one pipe after the
// other would wait forever.
TEST(Launcher, CapturesLargeOutputs) {
  launchResult result =
      runBinary(shell, {"-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string(3000000, '\0'));
  EXPECT_EQ(result.err.size(), 2000000u);
}

TEST(Launcher, SetsLimitsInTheChildAndReportsASignal) {
  launchResult limited = runBinary(shell, {"-c", "ulimit -n"}, {.limits = {{RLIMIT_NOFILE, 37}}});
  EXPECT_EQ(limited.out, "37\n");
  launchResult killed = runBinary(shell, {"-c", "kill -9 $$"});
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.signal, SIGKILL);

  launchedBinary running = startBinary(shell, {"-c", "exec sleep 60"});
  kill(running.pid(), SIGTERM);
  EXPECT_EQ(running.wait().signal, SIGTERM);
}

TEST(Launcher, ALaunchThatFailsThrows) {
  EXPECT_THROW(runBinary("/nonexistent/binary", {}), std::system_error);
  EXPECT_THROW(runBinary(shell, {"-c", "true"}, {.inChild = [] { return false; }}),
               std::system_error);
  EXPECT_THROW(runBinary(shell, {"-c", "true"}, {.limits = {{RLIMIT_NOFILE, RLIM_INFINITY}}}),
               std::system_error);
}

}  // namespace
