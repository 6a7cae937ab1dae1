#include "util/processors.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace util {
namespace {

size_t AffinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  // A mask larger than cpu_set_t (more than 1024 CPUs) or no such call: the machine's count.
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// The processors a cgroup v2 quota ("QUOTA PERIOD" in cpu.max, or "max" for none) amounts to,
// rounded up; 0 when there is no quota or it cannot be read.
size_t QuotaProcessors() {
  std::ifstream in("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
  try {
    const double q = std::stod(quota);
    if (q <= 0) return 0;
    return static_cast<size_t>(std::ceil(q / period));
  } catch (...) {
    return 0;
  }
}

}  // namespace

size_t UsableProcessors() {
  static const size_t count = [] {
    size_t n = AffinityProcessors();
    if (const size_t quota = QuotaProcessors(); quota > 0) n = std::min(n, quota);
    return std::max<size_t>(n, 1);
  }();
  return count;
}

}  // namespace util
