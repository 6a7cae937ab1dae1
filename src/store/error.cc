/*
 * Turns a failure code, the kind of database location and an optional detail into one line of text
 * for the user. Message and MessageAt share one path: MessageAt asks CodeTextAt for the wording,
 * which tries the server wordings first and otherwise falls back to CodeText. The code texts are
 * string literals, so callers never free them and may keep the pointers.
 */
#include "store/error.h"

#include "store/location.h"

namespace store {

const char* CodeText(uint16_t code) {
  switch (code) {
    case kOk:
      return "No error";
    case kDatabaseNotFound:
      return "Database file not found";
    case kNotOurDatabase:
      return "File is not a viewlist database";
    case kNewerFormat:
      return "Database was written by a newer version of viewlist";
    case kDatabaseExists:
      return "Something already exists at that path";
    case kDamaged:
      return "Database is damaged";
    case kReadOnly:
      return "Database cannot be written";
    case kDiskFull:
      return "Disk is full";
    case kIoError:
      return "Database file could not be read or written";
    case kBusy:
      return "Database is in use by another writer";
    case kCannotOpen:
      return "Database file cannot be opened";
    case kServerUnreachable:
      return "Database server cannot be reached";
    case kLoginRefused:
      return "Database server refused the login";
    case kConnectionLost:
      return "Connection to the database server was lost";
    case kCancelled:
      return "Database server cancelled the statement";
    case kConnectionRefused:
      return "Connection to the database server was refused";
    case kServerFull:
      return "Database server takes no more connections";
    case kViewNotFound:
      return "View not found";
    case kBadViewDefinition:
      return "Invalid view definition";
    case kDocumentNotFound:
      return "Document not found";
    case kDocumentIdExhausted:
      return "No more document numbers are available";
    case kNameTooLong:
      return "Name is longer than 255 bytes";
    case kNoName:
      return "No name was given";
    case kBadArgument:
      return "Invalid argument";
    case kOutOfMemory:
      return "Out of memory";
    case kOutputFailed:
      return "Output could not be written";
    case kInternal:
      return "Internal error";
    // The parameter is a plain uint16_t, so a number without a case can arrive; this keeps the
    // result non-null, which MessageAt needs to build its string.
    default:
      return "Unknown error";
  }
}

const char* CodeTextAt(uint16_t code, std::string_view location) {
  // Only codes whose general text speaks of a file or path, or reads wrongly for a server, need a
  // case here. For kIoError a server location gives "Database could not be read or written", a
  // file path "Database file could not be read or written".
  if (IsServerLocation(location)) {
    switch (code) {
      case kDatabaseNotFound:
        return "Database not found on the server";
      case kNotOurDatabase:
        return "Database on the server is not a viewlist database";
      case kDatabaseExists:
        return "Database already exists on the server";
      case kIoError:
        return "Database could not be read or written";
      case kCannotOpen:
        return "Database cannot be opened";
      // Leaves the switch for the CodeText call below, so a new code needs no entry here.
      default:
        break;
    }
  }
  return CodeText(code);
}

std::string Error::Message() const { return MessageAt({}); }

std::string Error::MessageAt(std::string_view location) const {
  std::string message = CodeTextAt(code_, location);
  // Without a detail no separator is added: kViewNotFound gives "View not found", and with detail
  // "Sales" it gives "View not found: Sales".
  if (!detail_.empty()) {
    message += ": ";
    message += detail_;
  }
  return message;
}

}  // namespace store
