#include "store/postgres/merged_entry_cursor.h"

#include <string>
#include <string_view>
#include <utility>

namespace store {
namespace {

class Merged final : public EntryCursor {
 public:
  Merged(std::unique_ptr<EntryCursor> first, std::unique_ptr<EntryCursor> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  Error Feed(EntrySink* sink, bool* exhausted) override {
    *exhausted = false;
    if (!loaded_) {
      if (Error e = NextSecond()) return e;
      loaded_ = true;
    }
    if (!first_done_) {
      // The first cursor's row waits under it while rows of the second that sort before it go.
      struct Interleave final : EntrySink {
        Merged* merged;
        EntrySink* sink;
        Error failed;
        bool Take(const EntryRow& row) override {
          while (merged->has_second_ && std::string_view(merged->second_key_) < row.key) {
            if (!sink->Take(merged->second_row_)) return false;
            if ((failed = merged->NextSecond())) return false;
          }
          return sink->Take(row);
        }
      } interleave;
      interleave.merged = this;
      interleave.sink = sink;
      bool first_exhausted = false;
      if (Error e = first_->Feed(&interleave, &first_exhausted)) return e;
      if (interleave.failed) return interleave.failed;
      if (!first_exhausted) return Error();
      first_done_ = true;
    }
    while (has_second_) {
      if (!sink->Take(second_row_)) return Error();
      if (Error e = NextSecond()) return e;
    }
    *exhausted = true;
    return Error();
  }

 private:
  // Copies the second cursor's next row out, since it is held across the first cursor's rows.
  Error NextSecond() {
    struct TakeOne final : EntrySink {
      Merged* merged;
      bool taken = false;
      bool Take(const EntryRow& row) override {
        if (taken) return false;
        taken = true;
        merged->second_key_.assign(row.key);
        merged->second_summary_.assign(row.summary);
        merged->second_row_ = row;
        merged->second_row_.key = merged->second_key_;
        merged->second_row_.summary = merged->second_summary_;
        return true;
      }
    } one;
    one.merged = this;
    has_second_ = false;
    bool ended = false;
    Error e = second_->Feed(&one, &ended);
    has_second_ = one.taken && !e;
    return e;
  }

  std::unique_ptr<EntryCursor> first_;
  std::unique_ptr<EntryCursor> second_;
  bool loaded_ = false;      // the second cursor's first row has been looked for
  bool first_done_ = false;  // the first cursor has run out
  bool has_second_ = false;  // second_row_ is the second cursor's next row
  std::string second_key_;
  std::string second_summary_;
  EntryRow second_row_;
};

}  // namespace

std::unique_ptr<EntryCursor> MergedEntryCursor(std::unique_ptr<EntryCursor> first,
                                               std::unique_ptr<EntryCursor> second) {
  return std::make_unique<Merged>(std::move(first), std::move(second));
}

}  // namespace store
