#include "store/sqlite/document_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "store/sqlite/sqlite_statements.h"
#include "store/sqlite/sqlite_status.h"
#include "util/worker_pool.h"

namespace store {
namespace {

constexpr const char* kStripeQuery =
    "SELECT id, body FROM documents WHERE id >= ?1 AND id <= ?2 ORDER BY id";
// Numbers a stripe spans at least; a sparse store's stripes span more, so that there are never
// many more than kMostStripes of them, each one statement.
constexpr uint64_t kStripeNumbers = 4096;
constexpr uint64_t kMostStripes = 1024;
// A piece is handed over at this many documents or bytes, whatever its stripe holds.
constexpr size_t kPieceDocuments = 2048;
constexpr size_t kPieceBytes = size_t{1} << 20;
// Pieces a reader may have waiting before it waits for the caller.
constexpr size_t kLaneDepth = 3;

struct Piece {
  std::vector<uint32_t> ids;
  std::vector<size_t> ends;  // where each body ends in `bodies`
  std::string bodies;
  bool ends_stripe = false;
  Error error;
  void Clear() {
    ids.clear();
    ends.clear();
    bodies.clear();
    ends_stripe = false;
    error = Error();
  }
};

// One reader's pieces on their way to the caller, in the order read, and the emptied ones coming
// back to be filled again.
struct Lane {
  std::deque<Piece> ready;
  std::vector<Piece> spare;
};

class Scan {
 public:
  Scan(const std::vector<sqlite3*>& readers, uint32_t first, uint32_t last, const std::string& path)
      : readers_(readers), first_(first), path_(path) {
    const uint64_t numbers = uint64_t{last} - first + 1;
    width_ = std::max(kStripeNumbers, (numbers + kMostStripes - 1) / kMostStripes);
    stripes_ = (numbers + width_ - 1) / width_;
  }

  Error Run(const std::function<Error(uint32_t, std::string_view)>& visit) {
    util::WorkerPool pool(readers_.size());
    lanes_ = std::vector<Lane>(pool.size());
    if (lanes_.empty()) {
      // No thread could start: the caller's thread reads them all.
      Piece piece;
      for (uint64_t s = 0; s < stripes_; ++s) {
        if (Error e = ReadStripe(readers_[0], s, &piece, [&](Piece* filled) {
              for (size_t i = 0; i < filled->ids.size(); ++i) {
                if (Error e = visit(filled->ids[i], Body(*filled, i))) return e;
              }
              filled->Clear();
              return Error();
            })) {
          return e;
        }
      }
      return Error();
    }
    // However the caller's side ends, even by an exception out of a visit, the readers stop
    // before the pool that runs them goes.
    struct Stop {
      Scan* scan;
      util::WorkerPool* pool;
      ~Stop() {
        {
          std::lock_guard<std::mutex> lock(scan->mutex_);
          scan->stop_ = true;
        }
        scan->changed_.notify_all();
        pool->Wait();
      }
    };
    pool.Start([this](size_t lane) { Read(lane); });
    Stop stop{this, &pool};
    return Take(visit);
  }

 private:
  static std::string_view Body(const Piece& piece, size_t i) {
    const size_t begin = i == 0 ? 0 : piece.ends[i - 1];
    return std::string_view(piece.bodies).substr(begin, piece.ends[i] - begin);
  }

  // Reads stripe `s` on `db` into *piece, handing each full piece and the stripe's last to
  // `hand`, which leaves *piece empty to be filled again.
  template <typename Hand>
  Error ReadStripe(sqlite3* db, uint64_t s, Piece* piece, const Hand& hand) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, kStripeQuery, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return FromSqlite(rc, path_, db);
    const uint64_t low = first_ + s * width_;
    sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(low));
    sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(low + width_ - 1));
    Error result;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      piece->ids.push_back(static_cast<uint32_t>(sqlite3_column_int64(stmt, 0)));
      piece->bodies.append(ColumnBlob(stmt, 1));
      piece->ends.push_back(piece->bodies.size());
      if (piece->ids.size() >= kPieceDocuments || piece->bodies.size() >= kPieceBytes) {
        if ((result = hand(piece))) break;
      }
    }
    if (!result && rc != SQLITE_DONE) result = FromSqlite(rc, path_, db);
    sqlite3_finalize(stmt);
    if (result) return result;
    piece->ends_stripe = true;
    return hand(piece);
  }

  // A reader's thread: stripes lane, lane + lanes, ... until the last or the caller stops it.
  void Read(size_t lane) {
    Piece piece;
    auto hand = [this, lane, &piece](Piece* filled) -> Error {
      std::unique_lock<std::mutex> lock(mutex_);
      Lane& l = lanes_[lane];
      changed_.wait(lock, [&] { return stop_ || l.ready.size() < kLaneDepth; });
      if (stop_) return Error(kInternal, "scan stopped");
      l.ready.push_back(std::move(*filled));
      if (!l.spare.empty()) {
        piece = std::move(l.spare.back());
        l.spare.pop_back();
      } else {
        piece = Piece();
      }
      lock.unlock();
      changed_.notify_all();
      return Error();
    };
    for (uint64_t s = lane; s < stripes_; s += lanes_.size()) {
      Error e;
      // No exception may leave the thread; memory is all that can run out.
      try {
        e = ReadStripe(readers_[lane], s, &piece, hand);
      } catch (const std::bad_alloc&) {
        e = Error(kOutOfMemory);
      }
      if (!e) continue;
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) return;
      // The failure goes to the caller in the place of the stripe's next piece.
      Piece failed;
      failed.error = e;
      failed.ends_stripe = true;
      lanes_[lane].ready.push_back(std::move(failed));
      lock.unlock();
      changed_.notify_all();
      return;
    }
  }

  // The caller's side: each stripe's pieces from its reader's lane, in stripe order.
  Error Take(const std::function<Error(uint32_t, std::string_view)>& visit) {
    for (uint64_t s = 0; s < stripes_; ++s) {
      Lane& lane = lanes_[s % lanes_.size()];
      for (bool ended = false; !ended;) {
        Piece piece;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return !lane.ready.empty(); });
          piece = std::move(lane.ready.front());
          lane.ready.pop_front();
        }
        changed_.notify_all();
        if (piece.error) return piece.error;
        for (size_t i = 0; i < piece.ids.size(); ++i) {
          if (Error e = visit(piece.ids[i], Body(piece, i))) return e;
        }
        ended = piece.ends_stripe;
        piece.Clear();
        std::lock_guard<std::mutex> lock(mutex_);
        lane.spare.push_back(std::move(piece));
      }
    }
    return Error();
  }

  const std::vector<sqlite3*>& readers_;
  const uint64_t first_;
  const std::string& path_;
  uint64_t width_ = kStripeNumbers;
  uint64_t stripes_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<Lane> lanes_;
};

}  // namespace

Error ScanDocumentsOnReaders(
    const std::vector<sqlite3*>& readers, uint32_t first, uint32_t last, const std::string& path,
    const std::function<Error(uint32_t id, std::string_view stored)>& visit) {
  if (readers.empty() || last < first) return Error(kInternal, path + " (a scan without readers)");
  try {
    Scan scan(readers, first, last, path);
    return scan.Run(visit);
  } catch (const std::bad_alloc&) {
    return Error(kOutOfMemory);
  }
}

}  // namespace store
