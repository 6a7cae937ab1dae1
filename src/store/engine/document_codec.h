// The stored form of a document: its items in a compact binary encoding guarded by a checksum, so
// that a damaged row is reported as damage instead of read as other values.
#pragma once

#include <string>
#include <string_view>

#include "store/document.h"
#include "store/error.h"

namespace store {

std::string EncodeDocument(const Document& doc);  // the id is not part of the encoding
// The same into *out, replacing what it held and keeping its buffer.
void EncodeDocument(const Document& doc, std::string* out);
// kDamaged when the checksum or the structure does not hold, and then *doc holds anything. The
// items go into *doc's own, keeping their buffers, so that decoding one document after another
// into one Document allocates only where a text outgrows what it held.
Error DecodeDocument(std::string_view stored, Document* doc);

}  // namespace store
