#include "store/engine/sorted_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace store {
namespace {

constexpr size_t kWriteBytes = size_t{1} << 20;

Error FileError(int error, const std::string& dir, const char* doing) {
  const std::string detail = std::string(doing) + " the temporary file of an index build in " +
                             dir + " (" + std::strerror(error) + ")";
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return Error(kDiskFull, detail);
  return Error(kIoError, detail);
}

// A file with no name in `dir`, or -1 with errno set.
int OpenNameless(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without nameless files: a private name, removed at once.
  std::string path = dir + "/.index-sort-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

}  // namespace

struct SortedRuns::Reader {
  const uint8_t* const* memory = nullptr;  // a run held in memory: its next row
  const uint8_t* const* memory_end = nullptr;
  uint64_t next = 0;  // file offset of the first byte not yet read
  uint64_t end = 0;
  std::vector<uint8_t> buffer;
  size_t at = 0;    // the current row, in buffer
  size_t have = 0;  // bytes of buffer filled
  RowRef current{};
};

SortedRuns::SortedRuns() = default;

SortedRuns::~SortedRuns() {
  if (fd_ >= 0) ::close(fd_);
}

Error SortedRuns::Open() {
  std::vector<std::string> dirs;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') dirs.push_back(tmp);
  dirs.push_back("/var/tmp");
  dirs.push_back("/tmp");
  int error = 0;
  for (const std::string& dir : dirs) {
    fd_ = OpenNameless(dir);
    if (fd_ >= 0) {
      dir_ = dir;
      return Error();
    }
    if (error == 0 || errno != ENOENT) error = errno;
  }
  return FileError(error, dirs.front(), "cannot make");
}

Error SortedRuns::WriteAll(const char* data, size_t size, uint64_t offset) const {
  while (size > 0) {
    ssize_t written = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return FileError(written < 0 ? errno : ENOSPC, dir_, "cannot write");
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return Error();
}

Error SortedRuns::Write(std::span<const RowRef> rows) {
  std::vector<const uint8_t*> packed(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) packed[i] = rows[i].row;
  return Write(packed);
}

Error SortedRuns::Write(std::span<const uint8_t* const> rows) {
  uint64_t bytes = 0, begin = 0;
  for (const uint8_t* row : rows) bytes += PackedSize(row);
  if (Error e = Reserve(bytes, &begin)) return e;
  std::vector<char> buffer;
  return WriteAt(begin, rows, &buffer);
}

Error SortedRuns::Reserve(uint64_t bytes, uint64_t* begin) {
  if (fd_ < 0) {
    if (Error e = Open()) return e;
  }
  *begin = size_;
  size_ += bytes;
  if (bytes > 0) runs_.push_back(Run{*begin, size_});
  return Error();
}

Error SortedRuns::WriteAt(uint64_t offset, std::span<const uint8_t* const> rows,
                          std::vector<char>* buffer) const {
  buffer->clear();
  buffer->reserve(kWriteBytes);
  for (const uint8_t* row : rows) {
    const size_t size = PackedSize(row);
    if (buffer->size() + size > kWriteBytes && !buffer->empty()) {
      if (Error e = WriteAll(buffer->data(), buffer->size(), offset)) return e;
      offset += buffer->size();
      buffer->clear();
    }
    const char* bytes = reinterpret_cast<const char*>(row);
    buffer->insert(buffer->end(), bytes, bytes + size);
  }
  return WriteAll(buffer->data(), buffer->size(), offset);
}

// Moves the reader past its current row (none at the start) and onto the next whole one; with
// no row left it is left with have == at == 0 and next == end.
Error SortedRuns::Advance(Reader* r) {
  if (r->memory != nullptr) {
    // have says whether there is a row, as for a run in the file.
    r->at = 0;
    r->have = r->memory != r->memory_end ? 1 : 0;
    if (r->have > 0) {
      const uint8_t* row = *r->memory++;
      r->current = RowRef{PackedWord(row, 0), KeyPrefix(PackedKey(row)), row};
    }
    return Error();
  }
  if (r->have > r->at) r->at += PackedSize(r->buffer.data() + r->at);
  size_t need = kPackedRowHeader;
  for (;;) {
    const size_t held = r->have - r->at;
    if (held >= kPackedRowHeader) need = PackedSize(r->buffer.data() + r->at);
    if (held >= need) break;
    if (r->next == r->end) {
      if (held == 0) {
        r->at = r->have = 0;
        return Error();
      }
      return FileError(EIO, dir_, "a row cut short in");
    }
    // Keep the part of a row already read, and read on after it.
    std::memmove(r->buffer.data(), r->buffer.data() + r->at, held);
    r->at = 0;
    r->have = held;
    if (need > r->buffer.size()) r->buffer.resize(need);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(r->buffer.size() - held, r->end - r->next));
    ssize_t got = ::pread(fd_, r->buffer.data() + held, want, static_cast<off_t>(r->next));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return FileError(got < 0 ? errno : EIO, dir_, "cannot read");
    r->have += static_cast<size_t>(got);
    r->next += static_cast<uint64_t>(got);
  }
  const uint8_t* row = r->buffer.data() + r->at;
  r->current = RowRef{PackedWord(row, 0), KeyPrefix(PackedKey(row)), row};
  return Error();
}

namespace {
// A heap ordered so that the reader with the smallest row is on top.
bool LaterReader(const RowRef& a, const RowRef& b) { return RowLess(b, a); }
}  // namespace

Error SortedRuns::StartMerge() {
  readers_.clear();
  heap_.clear();
  last_ = nullptr;
  // Memory for reading stays modest however many runs there are.
  const size_t buffer =
      std::clamp<size_t>((size_t{64} << 20) / std::max<size_t>(runs_.size(), 1), 64 << 10, 1 << 20);
  if (!memory_run_.empty()) {
    auto reader = std::make_unique<Reader>();
    reader->memory = memory_run_.data();
    reader->memory_end = memory_run_.data() + memory_run_.size();
    if (Error e = Advance(reader.get())) return e;
    heap_.push_back(reader.get());
    readers_.push_back(std::move(reader));
  }
  for (const Run& run : runs_) {
    auto reader = std::make_unique<Reader>();
    reader->next = run.begin;
    reader->end = run.end;
    reader->buffer.resize(buffer);
    if (Error e = Advance(reader.get())) return e;
    if (reader->have > 0) heap_.push_back(reader.get());
    readers_.push_back(std::move(reader));
  }
  auto later = [](const Reader* a, const Reader* b) { return LaterReader(a->current, b->current); };
  std::make_heap(heap_.begin(), heap_.end(), later);
  return Error();
}

Error SortedRuns::Next(const uint8_t** row) {
  auto later = [](const Reader* a, const Reader* b) { return LaterReader(a->current, b->current); };
  *row = nullptr;
  if (last_ != nullptr) {
    Reader* r = last_;
    last_ = nullptr;
    if (Error e = Advance(r)) return e;
    if (r->have > 0) {
      heap_.push_back(r);
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
  }
  if (heap_.empty()) return Error();
  std::pop_heap(heap_.begin(), heap_.end(), later);
  last_ = heap_.back();
  heap_.pop_back();
  *row = last_->current.row;
  return Error();
}

}  // namespace store
