// Writing documents and view definitions as JSON Lines: the exact forms that the document reader
// reads back to the same document or view, so that export followed by import loses nothing. Pure
// functions appending to a string.
#pragma once

#include <string>
#include <string_view>

#include "store/document.h"
#include "store/view_definition.h"

namespace docdb {

// A JSON string. Control characters, quotes and backslashes are escaped and valid UTF-8 is kept
// as it is; each byte that is not part of valid UTF-8 becomes U+FFFD, since JSON cannot carry it.
void AppendJsonString(std::string_view text, std::string* out);

// The shortest form that reads back to the same double, bit for bit (negative zero as "-0.0").
// False, appending nothing, for an infinity or a NaN, which JSON cannot hold.
bool AppendJsonNumber(double number, std::string* out);

// A name or text quoted for a message: as a JSON string, cut after 60 bytes with "..." so that a
// huge item name does not swamp the message.
std::string QuoteForMessage(std::string_view text);

// One line, ending in "\n": {"$id": N, then each item in its order}. False, with *error saying
// which item, when a value cannot be written (a non-finite number, a damaged time/date).
bool AppendDocumentLine(const store::Document& doc, std::string* out, std::string* error);

// One line, ending in "\n", that defines the view again on import:
// {"$view": {"name": "By Region", "aliases": ["region"], "select": [{"item": "Status", "text":
// "Open"}], "columns": [{"item": "Region", "category": true}, {"item": "Amount"}]}}
// A flag is written only when set. A condition other than text equality has "op" ("!=", "<",
// "<=", ">", ">=", left out for "=") and "value" instead of "text" when it meets numbers and
// time/dates too.
void AppendViewLine(const store::ViewDefinition& view, std::string* out);
// The object inside that line: {"name": ..., "aliases": [...], "select": [...], "columns": [...]}.
void AppendViewObject(const store::ViewDefinition& view, std::string* out);

}  // namespace docdb
