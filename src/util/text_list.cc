/*
 * Encodes a text list in two passes over the entries, so that a reader finds an entry by adding up
 * lengths alone.
 */
#include "util/text_list.h"

#include "util/coding.h"

namespace util {
namespace {

void AppendU16(uint16_t v, std::string* out) { PutFixed16(out, v); }

}  // namespace

void AppendTextList(std::span<const std::string> entries, std::string* out) {
  AppendU16(static_cast<uint16_t>(entries.size()), out);
  for (const std::string& e : entries) AppendU16(static_cast<uint16_t>(e.size()), out);
  for (const std::string& e : entries) out->append(e);
}

}  // namespace util
