/*
 * Helpers for index rows: a row's checksum, the limit on the categories a document may fall under
 * in a view, and decoding with errors that name the document.
 */
#include "store/index_rows.h"

#include <zlib.h>

#include "store/document_codec.h"
#include "store/view_entries.h"

namespace store {

uint32_t EntryChecksum(uint32_t id, std::string_view key, std::string_view summary) {
  // Fixed byte order, so the checksum is the same on every processor. A row's refs are not
  // covered, so a new count needs no new checksum.
  const Bytef le[4] = {static_cast<Bytef>(id), static_cast<Bytef>(id >> 8),
                       static_cast<Bytef>(id >> 16), static_cast<Bytef>(id >> 24)};
  uLong crc = crc32(0, le, 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size()));
  crc =
      crc32(crc, reinterpret_cast<const Bytef*>(summary.data()), static_cast<uInt>(summary.size()));
  return static_cast<uint32_t>(crc);
}

Error CheckCombinations(const ViewInfo& view, const Document& doc) {
  if (CategoryCombinations(view.definition, doc) <= kMaxCategoryCombinations) return Error();
  // An id of 0 is worded as "a document", having no number to show.
  return Error(kBadArgument, (doc.id != 0 ? "document " + std::to_string(doc.id) : "a document") +
                                 " falls under too many categories in view " +
                                 view.definition.name);
}

Error DecodeStored(uint32_t id, std::string_view stored, Document* doc) {
  if (Error e = DecodeDocument(stored, doc)) {
    // Keeps the code but replaces the message with the document's number.
    return Error(e.code(), "document " + std::to_string(id));
  }
  doc->id = id;
  return Error();
}

}  // namespace store
