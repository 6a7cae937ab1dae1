// The store's catalogue of failure codes and the Error value that carries one with its detail.
// The client layer passes these codes on as its statuses unchanged, so each stays below 0x4000
// and non-zero: 0x01xx for the store at a location, 0x02xx for what is in it, and 0x03xx for the
// few general failures whose numbers the client's own statuses share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace store {

enum Code : uint16_t {
  kOk = 0,
  kDatabaseNotFound = 0x0101,  // no database at the location
  kNotOurDatabase = 0x0102,    // not a store, or the store of another application
  kNewerFormat = 0x0103,       // written by a newer version of the store
  kDatabaseExists = 0x0104,    // create refused: something is at the location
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
  kConnectionRefused = 0x010F,  // the server answered and would not take the connection, or its
                                // TLS did not meet what the location asks
  kServerFull = 0x0110,         // the server (or a pooler before it) takes no more connections:
                                // its max_connections, or a role's or database's limit, reached
  kViewNotFound = 0x0201,
  kBadViewDefinition = 0x0202,
  kDocumentNotFound = 0x0203,
  kDocumentIdExhausted = 0x0204,
  kNameTooLong = 0x0301,
  kNoName = 0x0302,       // end of input before a name was given
  kBadArgument = 0x0306,  // an operation called with arguments it does not support
  kOutOfMemory = 0x0308,
  kOutputFailed = 0x0309,  // standard output could not be written
  kInternal = 0x03FF,
};

// The fixed text of a code, never null. viewlist shows these for every location.
const char* CodeText(uint16_t code);
// The text of a code for a database at `location` (location.h), never null: CodeText's own for a
// file path; for a server location, one that speaks of no file or path where CodeText's does.
const char* CodeTextAt(uint16_t code, std::string_view location);

// A failure code with an optional detail such as a path or a name; default-constructed means no
// error. Converts to true when it holds an error. A call's Error is looked at or passed on: the
// compiler refuses one dropped unseen, and IgnoreError says where dropping it is meant.
class [[nodiscard]] Error {
 public:
  Error() = default;
  Error(uint16_t code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}

  explicit operator bool() const { return code_ != kOk; }
  uint16_t code() const { return code_; }
  const std::string& detail() const { return detail_; }
  // "Text: detail", or the text alone.
  std::string Message() const;
  // The same with the text for a database at `location` (CodeTextAt).
  std::string MessageAt(std::string_view location) const;

 private:
  uint16_t code_ = kOk;
  std::string detail_;
};

// For a release whose failure changes nothing for the caller, such as the rollback after a
// failure that is being reported already.
inline void IgnoreError(const Error&) {}

}  // namespace store
