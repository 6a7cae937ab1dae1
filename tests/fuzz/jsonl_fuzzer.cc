// Feeds arbitrary bytes, line by line, to docdb's JSON Lines reader. Whatever it accepts must
// survive the store's codecs and docdb's own export unchanged, bit for bit: an import that a later
// read or an export-and-reimport turns into other values would lose data silently. A view line
// must likewise export and read back to the same definition, which the store must accept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "docdb/json_reader.h"
#include "docdb/json_writer.h"
#include "store/document.h"
#include "store/engine/document_codec.h"
#include "store/engine/text_table.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "jsonl fuzzer: %s\nline: %.*s\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

// operator== compares numbers as doubles, which calls 0 and -0 equal; the stored form does not.
void CheckCodecRoundTrip(const store::Document& doc, std::string_view line) {
  const std::string stored = store::EncodeDocument(doc);
  store::Document back;
  if (store::DecodeDocument(stored, &back)) Fail("an encoded document does not decode", line);
  back.id = doc.id;
  if (!(back == doc)) Fail("a document decodes to other values", line);
  if (store::EncodeDocument(back) != stored) Fail("a decoded document encodes differently", line);

  // The encoding that refers to a table of shared texts, as a file keeps it: the same document
  // back, and the same bytes from it, with the table it grew.
  static store::TextTable texts;  // grows over the run, as a file's does, up to its bound
  std::string shared;
  store::EncodeDocument(doc, &texts, &shared);
  store::Document shared_back;
  if (store::DecodeDocument(shared, &texts, &shared_back)) {
    Fail("a document encoded with shared texts does not decode", line);
  }
  shared_back.id = doc.id;
  std::string shared_again;
  store::EncodeDocument(shared_back, &texts, &shared_again);
  // Both encodings keep every number's bits.
  if (!(shared_back == doc) || store::EncodeDocument(shared_back) != stored ||
      shared_again != shared) {
    Fail("a document encoded with shared texts decodes to other values", line);
  }
}

// Export writes stored documents, which all have a number.
void CheckExportRoundTrip(docdb::DocumentReader& reader, store::Document doc,
                          std::string_view line) {
  if (doc.id == 0) doc.id = 1;
  std::string exported, error;
  if (!docdb::AppendDocumentLine(doc, &exported, &error)) {
    Fail(("an imported document cannot be exported: " + error).c_str(), line);
  }
  if (exported.empty() || exported.back() != '\n') Fail("an export line lacks its newline", line);
  exported.pop_back();
  store::Document back;
  if (!reader.Read(exported, 1, &back, &error)) {
    Fail(("an exported line is refused: " + error + "\nexported: " + exported).c_str(), line);
  }
  if (!(back == doc) || store::EncodeDocument(back) != store::EncodeDocument(doc)) {
    Fail(("an exported line reads back to other values\nexported: " + exported).c_str(), line);
  }
}

void CheckViewRoundTrip(docdb::DocumentReader& reader, const store::ViewDefinition& view,
                        std::string_view line) {
  if (store::Error invalid = view.Validate()) {
    Fail(("an accepted view is refused by the store: " + invalid.Message()).c_str(), line);
  }
  std::string exported, error;
  docdb::AppendViewLine(view, &exported);
  if (exported.empty() || exported.back() != '\n') Fail("a view line lacks its newline", line);
  exported.pop_back();
  store::Document doc;
  store::ViewDefinition back;
  bool is_view = false;
  if (!reader.Read(exported, 1, &doc, &error, &back, &is_view) || !is_view) {
    Fail(("an exported view line is refused: " + error + "\nexported: " + exported).c_str(), line);
  }
  if (!(back == view)) {
    Fail(("an exported view line reads back to another view\nexported: " + exported).c_str(), line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One reader for all lines of an input, as an import reuses it, so that state left by a refused
  // line meets the next one.
  docdb::DocumentReader reader;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  uint64_t line_number = 0;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    ++line_number;
    if (docdb::IsBlankLine(line)) continue;
    store::Document doc;
    store::ViewDefinition view;
    bool is_view = false;
    std::string error;
    if (!reader.Read(line, line_number, &doc, &error, &view, &is_view)) {
      if (error.empty()) Fail("a refused line has no message", line);
      continue;
    }
    if (!error.empty()) Fail("an accepted line left a message", line);
    if (is_view) {
      CheckViewRoundTrip(reader, view, line);
      continue;
    }
    CheckCodecRoundTrip(doc, line);
    CheckExportRoundTrip(reader, doc, line);
  }
  return 0;
}
