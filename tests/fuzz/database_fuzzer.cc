// Lists the "Sales" view of a fuzzed database through the client operations, as the report
// program does. A damaged or foreign file must end in a failing status at some step, never in a
// crash, a hang, a leak or a batch that breaks its own promises; and the listing, a reader, leaves
// the file exactly as it was. The input is either:
//  - a whole database file, when it starts with SQLite's magic: damage SQLite itself may notice;
//  - otherwise edits to the rows of the seed database (a view record, an index row's summary,
//    key, number or checksum, a view's entry count, a meta value), most of them sealed again with
//    a correct checksum, so that they reach the structure checks behind the checksums.
//
// One scratch file per process, under TMPDIR, rewritten for each input; the WAL, shared-memory
// and journal files SQLite may leave beside it are removed before each input, so that no input
// sees pages left by the one before.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "report/console.h"
#include "report/view_walk.h"
#include "store/database.h"
#include "store/engine/index_rows.h"
#include "store/backend/stored_entry.h"

namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // with its terminator, the file's 16 bytes

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "database fuzzer: %s\n", what);
  std::abort();
}

bool ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[16384];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    bytes->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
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

  const std::string& path() const { return path_; }

  void Write(std::string_view bytes) {
    RemoveAll();
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot write the scratch database");
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

// Row edits -----------------------------------------------------------------------------------

// The view record's trailer: zlib's CRC-32 of the body, little-endian.
std::string SealRecord(std::string body) {
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(crc >> (8 * i)));
  return body;
}

// A few bytes of `bytes` overwritten, and its length perhaps changed.
std::string Patched(FuzzedDataProvider& in, std::string bytes) {
  const int patches = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < patches && !bytes.empty(); ++i) {
    bytes[in.ConsumeIntegral<uint16_t>() % bytes.size()] =
        static_cast<char>(in.ConsumeIntegral<uint8_t>());
  }
  if (in.ConsumeBool())
    bytes.resize(in.ConsumeIntegralInRange<size_t>(0, bytes.size() + 16), '\x01');
  return bytes;
}

class Editor {
 public:
  explicit Editor(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      Fail("cannot open the seed copy for editing");
    }
    sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  }
  // Closing the last connection folds the WAL back into the file.
  ~Editor() { sqlite3_close(db_); }

  struct IndexRow {
    int64_t view_id = 0;
    std::string key;
    uint32_t id = 0;
    std::string summary;
  };

  void Apply(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 8)) {
      case 0: {  // a view record, damaged behind a good checksum
        std::string record = Column("SELECT record FROM views ORDER BY id LIMIT 1");
        if (record.size() < 4) return;
        record.resize(record.size() - 4);
        Run("UPDATE views SET record = ?1", SealRecord(Patched(in, record)));
        return;
      }
      case 1:  // a view record of any bytes
        Run("UPDATE views SET record = ?1", in.ConsumeRandomLengthString(200));
        return;
      case 2:
        Run("UPDATE views SET entry_count = ?2", {}, in.ConsumeIntegral<int64_t>());
        return;
      case 3: {  // an index row's summary, resealed
        IndexRow row;
        if (!PickRow(in, &row)) return;
        row.summary = Patched(in, row.summary);
        Reseal(row, row.key);
        return;
      }
      case 4: {  // an index row's key, resealed: out of order, or taken by another row
        IndexRow row;
        if (!PickRow(in, &row)) return;
        const std::string old_key = row.key;
        row.key = Patched(in, row.key);
        Reseal(row, old_key);
        return;
      }
      case 5: {  // an index row's number, resealed
        IndexRow row;
        if (!PickRow(in, &row)) return;
        row.id = in.ConsumeIntegral<uint32_t>();
        Reseal(row, row.key);
        return;
      }
      case 6: {  // an index row gone, so the walk ends short of the count kept
        IndexRow row;
        if (!PickRow(in, &row)) return;
        Run("DELETE FROM entries WHERE view_id = ?2 AND key = ?1", row.key, row.view_id);
        return;
      }
      case 7: {  // a checksum that does not hold
        IndexRow row;
        if (!PickRow(in, &row)) return;
        Store(row, in.ConsumeIntegral<uint32_t>(), row.key);
        return;
      }
      default: {  // a meta value
        std::vector<std::string> names = Strings("SELECT name FROM meta ORDER BY name");
        if (names.empty()) return;
        const std::string& name = names[in.ConsumeIntegral<uint8_t>() % names.size()];
        Run("UPDATE meta SET value = ?1 WHERE name = ?3", in.ConsumeRandomLengthString(40), 0,
            name);
        return;
      }
    }
  }

 private:
  bool PickRow(FuzzedDataProvider& in, IndexRow* row) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT view_id, key, entry FROM entries ORDER BY view_id, key", -1,
                       &stmt, nullptr);
    std::vector<IndexRow> rows;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      IndexRow r;
      r.view_id = sqlite3_column_int64(stmt, 0);
      r.key = Blob(stmt, 1);
      const std::string stored = Blob(stmt, 2);
      store::EntryRow unpacked;
      if (!store::UnpackStoredEntry(stored, &unpacked)) continue;
      r.id = unpacked.id;
      r.summary = std::string(unpacked.summary);
      rows.push_back(std::move(r));
    }
    sqlite3_finalize(stmt);
    if (rows.empty()) return false;
    *row = std::move(rows[in.ConsumeIntegral<uint8_t>() % rows.size()]);
    return true;
  }

  void Reseal(const IndexRow& row, const std::string& old_key) {
    Store(row, store::EntryChecksum(row.id, row.key, row.summary), old_key);
  }

  // Writes `row` with `checksum` over the row stored under `old_key`.
  void Store(const IndexRow& row, uint32_t checksum, const std::string& old_key) {
    store::EntryRow fields;
    fields.id = row.id;
    fields.summary = row.summary;
    fields.checksum = checksum;
    std::string stored;
    store::PackStoredEntry(fields, &stored);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_,
                       "UPDATE OR IGNORE entries SET key = ?1, entry = ?2"
                       " WHERE view_id = ?3 AND key = ?4",
                       -1, &stmt, nullptr);
    sqlite3_bind_blob(stmt, 1, row.key.data(), static_cast<int>(row.key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(stmt, 2, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, row.view_id);
    sqlite3_bind_blob(stmt, 4, old_key.data(), static_cast<int>(old_key.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
  }

  // Runs `sql` with a blob as ?1, an integer as ?2 and a text as ?3, whichever it names.
  void Run(const char* sql, std::string_view blob, int64_t number = 0, std::string_view text = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return;
    }
    const int count = sqlite3_bind_parameter_count(stmt);
    if (count >= 1) {
      sqlite3_bind_blob(stmt, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    }
    if (count >= 2) sqlite3_bind_int64(stmt, 2, number);
    if (count >= 3) {
      sqlite3_bind_text(stmt, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
  }

  static std::string Blob(sqlite3_stmt* stmt, int column) {
    const void* data = sqlite3_column_blob(stmt, column);
    return std::string(
        static_cast<const char*>(data),
        data != nullptr ? static_cast<size_t>(sqlite3_column_bytes(stmt, column)) : 0);
  }

  std::string Column(const char* sql) {
    std::vector<std::string> all = Strings(sql);
    return all.empty() ? std::string() : all[0];
  }

  std::vector<std::string> Strings(const char* sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) out.push_back(Blob(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* db_ = nullptr;
};

// The listing ------------------------------------------------------------------------------------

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
  static const std::string* seed = [] {
    auto* s = new std::string;
    if (!ReadFile(VIEWLIST_DATABASE_SEED, s) || s->empty()) Fail("cannot read the seed database");
    return s;
  }();
  sink->clear();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string before;
  if (input.starts_with(std::string_view(kSqliteMagic, sizeof kSqliteMagic))) {
    scratch.Write(input);
    before = input;
  } else {
    scratch.Write(*seed);
    {
      Editor editor(scratch.path());
      FuzzedDataProvider in(data, size);
      const int edits = in.ConsumeIntegralInRange(1, 4);
      for (int i = 0; i < edits; ++i) editor.Apply(in);
    }
    if (!ReadFile(scratch.path(), &before)) Fail("cannot read the edited database");
  }

  ListDatabase(scratch.path().c_str());
  std::string after;
  if (!ReadFile(scratch.path(), &after) || after != before) {
    Fail("listing the database changed its file");
  }
  return 0;
}
