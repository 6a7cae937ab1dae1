#include "docdb/parsed_lines.h"

#include <new>
#include <string_view>
#include <system_error>

#include "docdb/json_reader.h"

namespace docdb {
namespace {

// A batch ends at whichever comes first; small enough that a few per worker stay well within
// memory, large enough that handing them over costs nothing next to parsing them.
constexpr size_t kBatchLines = 1024;
constexpr size_t kBatchBytes = size_t{128} << 10;
constexpr size_t kBatchesPerWorker = 4;

}  // namespace

struct ParsedLines::Batch {
  enum class State { kFree, kQueued, kParsed };
  State state = State::kFree;  // under the mutex
  std::string text;            // the lines' bytes end to end
  struct Span {
    size_t offset = 0;
    size_t size = 0;
  };
  std::vector<Span> spans;
  size_t count = 0;            // lines held; `lines` may hold more, kept for their buffers
  std::vector<Line> lines;     // reused from batch to batch, so parsing reuses their buffers
  bool out_of_memory = false;  // parsing ran out at line `count` (then lines past it are unset)
};

ParsedLines::ParsedLines(LineReader& lines, size_t workers, const store::WriteTransaction& txn)
    : lines_(lines), txn_(txn) {
  if (workers == 0) workers = 1;
  batches_.resize(workers * kBatchesPerWorker + 1);
  for (auto& batch : batches_) batch = std::make_unique<Batch>();
  workers_.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (workers_.empty()) throw;
      break;  // the threads started so far will do
    }
  }
}

ParsedLines::~ParsedLines() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ParsedLines::Work() {
  DocumentReader reader;
  store::DocumentPreparer preparer(txn_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || waiting_ > 0; });
    if (stopping_) return;
    Batch& batch = *batches_[next_parse_];
    next_parse_ = (next_parse_ + 1) % batches_.size();
    --waiting_;
    lock.unlock();
    batch.out_of_memory = false;
    size_t i = 0;
    // No exception may leave the thread: running out of memory is handed to the caller.
    try {
      for (; i < batch.count; ++i) {
        Line& line = batch.lines[i];
        const std::string_view text(batch.text.data() + batch.spans[i].offset, batch.spans[i].size);
        line.is_view = false;
        line.ok = reader.Read(text, line.number, &line.document.doc, &line.error, &line.view,
                              &line.is_view);
        if (line.ok && !line.is_view) preparer.Prepare(&line.document);
      }
    } catch (const std::bad_alloc&) {
      batch.out_of_memory = true;
      batch.count = i;
    }
    lock.lock();
    batch.state = Batch::State::kParsed;
    parsed_.notify_all();
  }
}

void ParsedLines::Fill() {
  while (!input_done_) {
    Batch& batch = *batches_[next_fill_];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (batch.state != Batch::State::kFree) return;
    }
    batch.text.clear();
    batch.spans.clear();
    batch.count = 0;
    std::string_view text;
    while (batch.count < kBatchLines && batch.text.size() < kBatchBytes) {
      if (!lines_.Next(&text)) {
        input_done_ = true;
        break;
      }
      const uint64_t number = lines_.line_number();
      if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      if (IsBlankLine(text)) continue;
      batch.spans.push_back({batch.text.size(), text.size()});
      batch.text.append(text);
      if (batch.lines.size() <= batch.count) batch.lines.emplace_back();
      batch.lines[batch.count].number = number;
      batch.lines[batch.count].bytes_read = lines_.bytes_read();
      ++batch.count;
    }
    if (batch.count == 0) return;  // the input ended
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.state = Batch::State::kQueued;
      ++waiting_;
    }
    queued_.notify_one();
    next_fill_ = (next_fill_ + 1) % batches_.size();
  }
}

ParsedLines::Line* ParsedLines::Next() {
  for (;;) {
    Batch& batch = *batches_[taking_];
    std::unique_lock<std::mutex> lock(mutex_);
    if (batch.state == Batch::State::kParsed) {
      if (taken_ < batch.count) return &batch.lines[taken_++];
      if (batch.out_of_memory) throw std::bad_alloc();
      // Done with this batch: it goes back to be filled again, and the next one is taken.
      batch.state = Batch::State::kFree;
      taking_ = (taking_ + 1) % batches_.size();
      taken_ = 0;
      lock.unlock();
      Fill();
      continue;
    }
    if (batch.state == Batch::State::kFree) {
      // Nothing queued here: read more, or the input is at its end.
      lock.unlock();
      Fill();
      lock.lock();
      if (batch.state == Batch::State::kFree) return nullptr;
    }
    lock.unlock();
    Fill();  // keeps the workers busy while this thread waits
    lock.lock();
    parsed_.wait(lock, [&batch] { return batch.state == Batch::State::kParsed; });
  }
}

}  // namespace docdb
