#include "util/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace util {
namespace {

// The count is remembered at first use, so each case asks in a child whose mask was set first,
// as `taskset` sets it before the program starts.
int CountInChildPinnedTo(int cpus) {
  const pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cpus; ++i) CPU_SET(i, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(200);
    _exit(static_cast<int>(UsableProcessors()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UsableProcessors, FollowsTheAffinityMaskNotTheMachine) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (!CPU_ISSET(0, &mine) || !CPU_ISSET(1, &mine)) GTEST_SKIP() << "needs CPUs 0 and 1";
  EXPECT_EQ(CountInChildPinnedTo(1), 1);
  EXPECT_EQ(CountInChildPinnedTo(2), 2);
  EXPECT_GE(UsableProcessors(), 1u);
  EXPECT_LE(UsableProcessors(), static_cast<size_t>(CPU_COUNT(&mine)));
}

}  // namespace
}  // namespace util
