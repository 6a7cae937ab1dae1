// The store's catalogue of failure codes and the Error value that carries one with its detail.
// The codes are also the client layer's Status values, so each stays below 0x4000 and non-zero;
// kHelpShown alone carries the silent bit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace store {

enum Code : uint16_t {
  kOk = 0,
  kDatabaseNotFound = 0x0101,  // no file at the path
  kNotOurDatabase = 0x0102,    // not SQLite, or SQLite of another application
  kNewerFormat = 0x0103,       // written by a newer version of the store
  kDatabaseExists = 0x0104,    // create refused: the path exists
  kDamaged = 0x0105,           // damaged file, page, row or checksum
  kReadOnly = 0x0106,          // the file or its folder cannot be written
  kDiskFull = 0x0107,
  kIoError = 0x0108,
  kBusy = 0x0109,               // another writer holds the database
  kCannotOpen = 0x010A,         // permissions, a folder, ...
  kServerUnreachable = 0x010B,  // no database server answers at the location
  kLoginRefused = 0x010C,       // the server refused the user or its credentials
  kConnectionLost = 0x010D,     // the server went away in the middle of the work
  kCancelled = 0x010E,          // the server cancelled a statement
  kViewNotFound = 0x0201,
  kBadViewDefinition = 0x0202,
  kDocumentNotFound = 0x0203,
  kDocumentIdExhausted = 0x0204,
  kNameTooLong = 0x0301,
  kNoName = 0x0302,        // end of input before a name was given
  kDamagedEntry = 0x0303,  // a summary table breaks the entry buffer layout
  kBadTimeDate = 0x0304,
  kBadTextList = 0x0305,  // malformed list, or entry index out of range
  kBadArgument = 0x0306,  // an operation called with arguments it does not support
  kBadHandle = 0x0307,    // unknown, closed or stale handle
  kOutOfMemory = 0x0308,
  kOutputFailed = 0x0309,  // standard output could not be written
  kInternal = 0x03FF,
  kHelpShown = 0x8001,  // usage or version printed; silent, exit status 0
};

// The fixed text of a code, never null.
const char* CodeText(uint16_t code);

// A failure code with an optional detail such as a path or a name; default-constructed means no
// error. Converts to true when it holds an error.
class Error {
 public:
  Error() = default;
  Error(uint16_t code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}

  explicit operator bool() const { return code_ != kOk; }
  uint16_t code() const { return code_; }
  const std::string& detail() const { return detail_; }
  // "Text: detail", or the text alone.
  std::string Message() const;

 private:
  uint16_t code_ = kOk;
  std::string detail_;
};

}  // namespace store
