// Writes arbitrary bytes as a database file and lists its "Sales" view through the client
// operations, as the report program does. A damaged or foreign file must end in a failing
// status at some step, never in a crash, a hang, a leak or a batch that breaks its own promises;
// and the listing, a reader, leaves the file exactly as it was.
//
// One scratch file per process, under TMPDIR, rewritten for each input; the WAL, shared-memory
// and journal files SQLite may leave beside it are removed before each input, so that no input
// sees pages left by the one before.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "client/client.h"
#include "report/console.h"
#include "report/view_walk.h"
#include "store/database.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "database fuzzer: %s\n", what);
  std::abort();
}

class ScratchFile {
 public:
  ScratchFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/viewlist-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder");
    folder_ = pattern;
    path_ = folder_ + "/fuzz.db";
  }
  ~ScratchFile() {
    RemoveAll();
    ::rmdir(folder_.c_str());
  }

  const char* path() const { return path_.c_str(); }

  // Whether the file still holds exactly these bytes.
  bool Holds(const uint8_t* data, size_t size) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes(size + 1, '\0');  // one more, to see a file that grew
    size_t have = 0;
    for (ssize_t n;
         have < bytes.size() && (n = ::read(fd, bytes.data() + have, bytes.size() - have)) > 0;) {
      have += static_cast<size_t>(n);
    }
    ::close(fd);
    return have == size && std::memcmp(bytes.data(), data, size) == 0;
  }

  void Write(const uint8_t* data, size_t size) {
    RemoveAll();
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot write the scratch database");
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) Fail("cannot write the scratch database");
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

 private:
  void RemoveAll() {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      ::unlink((path_ + suffix).c_str());
    }
  }
  std::string folder_;
  std::string path_;
};

void CheckStatus(Status status) {
  if (status != kStatusOk && (status & kStatusCodeMask) == 0) Fail("a failing status has no code");
}

// Reads every batch of an open index. The walk runs on an exact-size copy of each locked buffer,
// so that a read past the length the store reported is caught at its first byte.
void ListIndex(ViewIndexHandle index) {
  EntryPosition position;
  std::memset(&position, 0xA5, sizeof position);  // the caller zeroes only Depth and Count
  position.Depth = 0;
  position.Count = 0;
  for (;;) {
    BufferHandle buffer = 0;
    uint16_t length = 0;
    uint32_t count = 0;
    uint16_t signals = 0;
    const Status status = ZOXReadEntries(index, &position, 1, 1, 1, 0xFFFFFFFF, 0x2001, &buffer,
                                         &length, nullptr, &count, &signals);
    CheckStatus(status);
    if (status != kStatusOk) {
      if (buffer != 0) Fail("a failed read handed out a buffer");
      return;
    }
    if (buffer == 0) return;
    const void* locked = LockBuffer(buffer);
    if (locked == nullptr) Fail("a buffer just handed out cannot be locked");
    // Each entry takes at least its identifier and table header.
    if (count > length / 8) Fail("a batch claims more entries than its bytes can hold");
    if ((signals & kSignalMore) != 0 && count == 0) Fail("an empty batch says more follow");
    auto copy = std::make_unique<uint8_t[]>(length);
    std::memcpy(copy.get(), locked, length);
    CheckStatus(PrintBatch(copy.get(), length, count));
    UnlockBuffer(buffer);
    FreeBuffer(buffer);
    if (LockBuffer(buffer) != nullptr) Fail("a freed buffer can still be locked");
    if ((signals & kSignalMore) == 0) return;
  }
}

// Opens the database, finds the view and lists it, closing what was opened.
void ListDatabase(const char* path) {
  DatabaseHandle database = 0;
  Status status = OpenDatabase(path, &database);
  CheckStatus(status);
  if (status != kStatusOk) return;
  DocumentId view = 0;
  status = FindDesignElement(database, "Sales", 8, "-G40n", &view, 0);
  CheckStatus(status);
  if (status == kStatusOk) {
    ViewIndexHandle index = 0;
    status =
        OpenViewIndex(database, database, view, 0, 0, &index, nullptr, nullptr, nullptr, nullptr);
    CheckStatus(status);
    if (status == kStatusOk) {
      ListIndex(index);
      CheckStatus(CloseViewIndex(index));
      if (CloseViewIndex(index) == kStatusOk) Fail("a closed view index closes again");
    }
  }
  CheckStatus(CloseDatabase(database));
  if (CloseDatabase(database) == kStatusOk) Fail("a closed database closes again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = InitRuntime(0, nullptr) == kStatusOk;
  if (!started) Fail("the runtime does not start");
  static ScratchFile scratch;
  static std::string* sink = [] {
    auto* s = new std::string;
    ConsoleUseMemory(s);
    return s;
  }();
  sink->clear();
  scratch.Write(data, size);

  ListDatabase(scratch.path());
  if (!scratch.Holds(data, size)) Fail("listing the database changed its file");
  return 0;
}
