#include "store/sqlite/writeback_pacer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <utility>

namespace store {
namespace {

// Often enough that the disk has something to write all along; each call is a few microseconds
// when nothing is dirty.
constexpr std::chrono::milliseconds kPace{10};

}  // namespace

WritebackPacer::WritebackPacer(std::string wal) : wal_(std::move(wal)) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread, no pacing: the syncs write everything, as without it.
  }
}

WritebackPacer::~WritebackPacer() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
}

void WritebackPacer::Pace(bool writing) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writing_ == writing) return;
    writing_ = writing;
  }
  stop_.notify_one();
}

void WritebackPacer::Run() {
  int fd = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    stop_.wait(lock, [this] { return stopping_ || writing_; });
    if (stop_.wait_for(lock, kPace, [this] { return stopping_; })) break;
    if (!writing_) continue;
    // Not under the lock: a busy disk may hold the call up, and the owner waiting to stop with it.
    lock.unlock();
    if (fd < 0) fd = ::open(wal_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    lock.lock();
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace store
