// Rendering time/dates and reading text lists for the report.
//
// The report calls these once per listed value, so each has a direct route for the call that
// succeeds, with no Failure and no exception guard on the way; anything else (a missing
// argument, bytes that are not a value) takes the guarded route, which gives the same result and
// notes the failure and its detail for the status texts. The guarded routes stay out of line, so
// that the direct ones need no room for what they hold.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "client/registry.h"
#include "client/timedate_display.h"
#include "store/timedate.h"
#include "util/text_list.h"

namespace {

[[gnu::noinline]] Status GuardedTimeDateToText(const TimeDate* value, char* buffer, uint16_t limit,
                                               uint16_t* out_length) {
  return client::Unguarded([&]() -> client::Failure {
    if (out_length != nullptr) *out_length = 0;
    if (value == nullptr || (buffer == nullptr && limit > 0)) {
      return client::Failure(kStatusBadArgument, "no time/date or no buffer");
    }
    std::optional<store::TimeDateParts> parts = store::DecodeTimeDate(value->Bytes);
    if (!parts) return client::Failure(kStatusBadTimeDate);
    char text[client::kMaxTimeDateText];
    size_t length = std::min(client::FormatForDisplay(*parts, text), size_t{limit});
    if (length > 0) std::memcpy(buffer, text, length);
    if (out_length != nullptr) *out_length = static_cast<uint16_t>(length);
    return client::Failure();
  });
}

[[gnu::noinline]] Status GuardedValidateTextList(const void* list, uint16_t length) {
  return client::Unguarded([&]() -> client::Failure {
    if (list == nullptr) return client::Failure(kStatusBadArgument, "no text list");
    if (!util::TextListIsValid(std::string_view(static_cast<const char*>(list), length))) {
      return client::Failure(kStatusBadTextList);
    }
    return client::Failure();
  });
}

[[gnu::noinline]] Status GuardedTextListEntry(const void* list, uint16_t prefix, uint16_t index,
                                              char** out_text, uint16_t* out_length) {
  return client::Unguarded([&]() -> client::Failure {
    if (list == nullptr || out_text == nullptr || out_length == nullptr) {
      return client::Failure(kStatusBadArgument, "no text list or no place for the entry");
    }
    *out_text = nullptr;
    *out_length = 0;
    if (prefix != 0) return client::Failure(kStatusBadArgument, "text lists have no prefix");
    const char* text = nullptr;
    uint16_t length = 0;
    if (!util::TextListAt(static_cast<const uint8_t*>(list), index, &text, &length)) {
      return client::Failure(kStatusBadTextList, "entry " + std::to_string(index));
    }
    *out_text = const_cast<char*>(text);
    *out_length = length;
    return client::Failure();
  });
}

}  // namespace

Status TimeDateToText(const void* /*international*/, const void* /*format*/, const TimeDate* value,
                      char* buffer, uint16_t limit, uint16_t* out_length) {
  // Straight into the caller's buffer when it holds the longest text, as the report's does.
  if (value != nullptr && buffer != nullptr && limit >= client::kMaxTimeDateText) {
    const size_t length = client::FormatBytesForDisplay(value->Bytes, buffer);
    if (length > 0) {
      if (out_length != nullptr) *out_length = static_cast<uint16_t>(length);
      return kStatusOk;
    }
  }
  return GuardedTimeDateToText(value, buffer, limit, out_length);
}

Status ValidateTextList(const void* list, uint16_t length) {
  if (list != nullptr &&
      util::TextListIsValid(std::string_view(static_cast<const char*>(list), length))) {
    return kStatusOk;
  }
  return GuardedValidateTextList(list, length);
}

Status TextListEntry(const void* list, uint16_t prefix, uint16_t index, char** out_text,
                     uint16_t* out_length) {
  // TextListAt leaves both outputs alone when it fails; the guarded route then clears them.
  if (list != nullptr && out_text != nullptr && out_length != nullptr && prefix == 0 &&
      util::TextListAt(static_cast<const uint8_t*>(list), index, const_cast<const char**>(out_text),
                       out_length)) {
    return kStatusOk;
  }
  return GuardedTextListEntry(list, prefix, index, out_text, out_length);
}
