// How many processors this process may really run on: the CPUs its affinity mask allows (what
// `taskset` and container cpusets set), lowered further by a cgroup CPU quota (a container's
// `--cpus`), and never below 1. Thread counts follow it rather than the machine's processor
// count, which would start threads for 15 cores on a process given 2.
#pragma once

#include <cstddef>

namespace util {

// Read once and remembered: the first call reads the mask and the quota.
size_t UsableProcessors();

}  // namespace util
