// Rendering time/dates and reading text lists for the report.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "client/registry.h"
#include "store/text_list.h"
#include "store/timedate.h"

Status TimeDateToText(const void* /*international*/, const void* /*format*/, const TimeDate* value,
                      char* buffer, uint16_t limit, uint16_t* out_length) {
  return client::Unguarded([&]() -> client::Failure {
    if (out_length != nullptr) *out_length = 0;
    if (value == nullptr || (buffer == nullptr && limit > 0)) {
      return client::Failure(kStatusBadArgument, "no time/date or no buffer");
    }
    std::optional<store::TimeDateParts> parts = store::DecodeTimeDate(value->Bytes);
    if (!parts) return client::Failure(kStatusBadTimeDate);
    char text[store::kMaxTimeDateText];
    size_t length = std::min(store::FormatForDisplay(*parts, text), size_t{limit});
    if (length > 0) std::memcpy(buffer, text, length);
    if (out_length != nullptr) *out_length = static_cast<uint16_t>(length);
    return client::Failure();
  });
}

Status ValidateTextList(const void* list, uint16_t length) {
  return client::Unguarded([&]() -> client::Failure {
    if (list == nullptr) return client::Failure(kStatusBadArgument, "no text list");
    if (!store::TextListIsValid(std::string_view(static_cast<const char*>(list), length))) {
      return client::Failure(kStatusBadTextList);
    }
    return client::Failure();
  });
}

Status TextListEntry(const void* list, uint16_t prefix, uint16_t index, char** out_text,
                     uint16_t* out_length) {
  return client::Unguarded([&]() -> client::Failure {
    if (list == nullptr || out_text == nullptr || out_length == nullptr) {
      return client::Failure(kStatusBadArgument, "no text list or no place for the entry");
    }
    *out_text = nullptr;
    *out_length = 0;
    if (prefix != 0) return client::Failure(kStatusBadArgument, "text lists have no prefix");
    const char* text = nullptr;
    uint16_t length = 0;
    if (!store::TextListAt(static_cast<const uint8_t*>(list), index, &text, &length)) {
      return client::Failure(kStatusBadTextList, "entry " + std::to_string(index));
    }
    *out_text = const_cast<char*>(text);
    *out_length = length;
    return client::Failure();
  });
}
