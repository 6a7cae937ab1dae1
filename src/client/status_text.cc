// The texts of statuses: the catalogue's text, and for the failure that happened last in the
// client layer also what it concerned (a path, a view name).
#include <cstdio>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client/registry.h"
#include "client/status.h"
#include "store/error.h"

namespace {

// The store's failures travel as statuses of the same number: its storage failures stay below
// the client's own, and where both name the same failure they agree on its number.
static_assert(store::kDatabaseNotFound < kStatusNameTooLong &&
              store::kDocumentIdExhausted < kStatusNameTooLong);
static_assert(store::kNameTooLong == kStatusNameTooLong && store::kNoName == kStatusNoName &&
              store::kBadArgument == kStatusBadArgument &&
              store::kOutOfMemory == kStatusOutOfMemory &&
              store::kOutputFailed == kStatusOutputFailed && store::kInternal == kStatusInternal);

// The statuses only the client has, and the one it words for the report's name buffers; every
// other one, those it shares with the store included, speaks with the store's text ("Unknown
// error" when neither knows it).
const char* TextOf(Status status) {
  switch (status) {
    case kStatusNameTooLong:
      // What the name buffers hold; the way around it is the one a long server URI needs.
      return "Name is longer than 255 bytes (a longer server URI fits in a service file: "
             "postgresql:///?service=NAME)";
    case kStatusDamagedEntry:
      return "Damaged view entry";
    case kStatusBadTimeDate:
      return "Invalid time/date value";
    case kStatusBadTextList:
      return "Invalid text list or entry number";
    case kStatusBadHandle:
      return "Invalid or closed handle";
    case kStatusHelpShown:
      return "Help shown";
    default:
      return store::CodeText(status);
  }
}

// Copies at most limit - 1 bytes and the terminator, cutting at a UTF-8 character boundary.
uint16_t CopyText(const std::string& text, char* buffer, uint16_t limit) {
  if (buffer == nullptr || limit == 0) return 0;
  size_t length = text.size();
  if (length > size_t{limit} - 1) {
    length = size_t{limit} - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<uint16_t>(length);
}

uint16_t FillStatusText(Status status, char* buffer, uint16_t limit) {
  if (buffer != nullptr && limit > 0) buffer[0] = '\0';
  uint16_t length = 0;
  client::Guarded([&](client::Registry& r) -> Status {
    const char* known = TextOf(status);
    if (std::strcmp(known, store::CodeText(0xFFFF)) == 0) {
      known = TextOf(status & kStatusCodeMask);  // the caller may have kept flag bits
    }
    std::string text = known;
    if (r.last_failure != 0 && (r.last_failure & kStatusCodeMask) == (status & kStatusCodeMask) &&
        !r.last_failure_detail.empty()) {
      text += ": ";
      text += r.last_failure_detail;
    }
    if (std::strcmp(known, store::CodeText(0xFFFF)) == 0) {
      char code[16];
      std::snprintf(code, sizeof code, " (0x%04X)", status);
      text += code;
    }
    length = CopyText(text, buffer, limit);
    return kStatusOk;
  });
  return length;
}

}  // namespace

uint32_t StartupStatusText(Status status, char* buffer, uint16_t limit) {
  FillStatusText(status, buffer, limit);
  return status == kStatusOk || status == kStatusHelpShown ? 0 : 2;
}

uint16_t RunStatusText(Status status, char* buffer, uint16_t limit) {
  return FillStatusText(status, buffer, limit);
}
