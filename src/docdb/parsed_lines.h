// The lines of an import, parsed and encoded on a few threads and handed back in input order.
// The caller's thread reads the input in batches of lines; a pool of workers parses each batch's
// lines (DocumentReader) and prepares their documents for the transaction that stores them
// (store::DocumentPreparer: names checked, stored form encoded); Next hands the results out one
// line at a time, in the order of the input, so that whoever stores them numbers the documents
// exactly as a one-line-at-a-time import would. Memory stays bounded: a few batches of lines are in
// flight at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docdb/line_reader.h"
#include "store/database.h"
#include "store/view_definition.h"

namespace docdb {

class ParsedLines {
 public:
  // What one input line holds; blank lines are left out.
  struct Line {
    uint64_t number = 0;      // the line's number in the input, from 1
    uint64_t bytes_read = 0;  // of the input when the line was read, for progress
    bool ok = false;          // false: `error` says why the line was refused
    bool is_view = false;     // a view line: `view` holds it, `document` is unused
    std::string error;
    store::PreparedDocument document;
    store::ViewDefinition view;
  };

  // `workers` threads parse (at least one), preparing documents for `txn`; the reader and the
  // transaction must outlive this.
  ParsedLines(LineReader& lines, size_t workers, const store::WriteTransaction& txn);
  ~ParsedLines();  // stops the workers; lines not taken are dropped
  ParsedLines(const ParsedLines&) = delete;
  ParsedLines& operator=(const ParsedLines&) = delete;

  // The next line, or null at the end of the input or when reading failed (the reader's
  // failed() tells). The line, and its document, are the caller's to change until the next
  // call. Throws std::bad_alloc when parsing the line ran out of memory.
  Line* Next();

 private:
  struct Batch;
  void Work();
  // Reads lines into free batches and queues them, until the batches or the input run out.
  void Fill();

  LineReader& lines_;
  const store::WriteTransaction& txn_;
  std::vector<std::unique_ptr<Batch>> batches_;  // a ring: taken in order, refilled in order
  size_t next_fill_ = 0;                         // the batch Fill fills next
  size_t taking_ = 0;                            // the batch Next takes lines from
  size_t taken_ = 0;                             // lines of it handed out
  bool input_done_ = false;

  std::mutex mutex_;
  std::condition_variable queued_;  // a batch to parse, or stopping_
  std::condition_variable parsed_;  // a batch parsed
  size_t next_parse_ = 0;           // the batch a worker takes next
  size_t waiting_ = 0;              // batches queued but not taken by a worker
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // last: they use everything above
};

}  // namespace docdb
