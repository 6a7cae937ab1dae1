// The stored form of a document: its items in a compact binary encoding guarded by a checksum, so
// that a damaged row is reported as damage instead of read as other values. Two encodings, told
// apart by their first byte: the first spells out every name and text and stands alone; the
// second refers to a store's table of shared texts (text_table.h) and writes numbers that are
// short decimals in fewer bytes, for stores that keep such a table.
#pragma once

#include <string>
#include <string_view>

#include "store/document.h"
#include "store/engine/text_table.h"
#include "store/error.h"

namespace store {

std::string EncodeDocument(const Document& doc);  // the id is not part of the encoding
// The same into *out, replacing what it held and keeping its buffer.
void EncodeDocument(const Document& doc, std::string* out);
// The second encoding, adding to `texts` the names and short texts it has room for.
void EncodeDocument(const Document& doc, TextTable* texts, std::string* out);
// The same bytes on any thread while the table's writing thread adds texts, when the table holds
// every text the document would have by number; false when one may yet be added to it (the
// writing thread must encode the document), and then *out holds anything.
bool EncodeDocumentFound(const Document& doc, const TextTable& texts, TextTable::Places* places,
                         std::string* out);
// Either encoding; the second needs the table its texts refer to (null: the store keeps none, and
// such a document is damage).
Error DecodeDocument(std::string_view stored, const TextTable* texts, Document* doc);
// kDamaged when the checksum or the structure does not hold, and then *doc holds anything. The
// items go into *doc's own, keeping their buffers, so that decoding one document after another
// into one Document allocates only where a text outgrows what it held.
Error DecodeDocument(std::string_view stored, Document* doc);  // the first encoding only

}  // namespace store
