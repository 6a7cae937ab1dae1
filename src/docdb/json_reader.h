// Reading one JSON Lines line as a document. A DocumentReader owns its parsers and buffers and is
// reused line after line, so that a long import does not allocate per line once warmed up.
//
// The forms: a number is a number, a string a text, an array of strings a text list,
// {"$time": "ISO 8601"} a time/date, null an absent item, and "$id": N the document's number.
// A line {"$view": {...}} is a view definition instead, in the form AppendViewLine writes.
// Anything else is refused with a message that names the line and the key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/document.h"
#include "store/view_definition.h"

namespace docdb {

class DocumentReader {
 public:
  DocumentReader();
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // Reads `line` (without its line end) into *doc, replacing its items and setting its id from
  // "$id" or to 0. False with *error set, e.g. `line 3, item "Amount": a boolean is not a value
  // docdb can store`; *doc is then unspecified. With `view` given, a view line fills *view
  // instead, sets *is_view and leaves *doc empty; without, a view line is refused.
  bool Read(std::string_view line, uint64_t line_number, store::Document* doc, std::string* error,
            store::ViewDefinition* view = nullptr, bool* is_view = nullptr);

 private:
  struct State;  // the parsers and the buffers they fill
  std::unique_ptr<State> state_;
};

// True for a line of spaces, tabs and carriage returns only, which an import skips.
bool IsBlankLine(std::string_view line);

}  // namespace docdb
