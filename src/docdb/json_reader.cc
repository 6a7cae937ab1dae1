/*
 * Turns one line of JSON Lines into a store::Document, or into a store::ViewDefinition when the
 * line holds "$view", and otherwise into a message that names the line. DocumentReader::Read
 * copies the line into a padded buffer and lets a LineWalker go through it once, front to back,
 * storing values as it meets them, so a refused line can leave its output half filled. Only after
 * a refusal does a second, full parse run, to choose between the walk's message and one about
 * broken syntax. The parsers, the padded copy and the name set live in State between calls, and
 * each call replaces what the last one left there.
 */
#include "docdb/json_reader.h"

#include <simdjson.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "docdb/json_writer.h"
#include "docdb/view_spec.h"
#include "store/iso8601_parser.h"
#include "store/timedate.h"

namespace docdb {

namespace ondemand = simdjson::ondemand;

namespace {

// Both limits are inclusive: entry 65535 is accepted and entry 65536 refused. An entry's size is
// counted in bytes after its escapes are resolved, not in characters.
constexpr size_t kMaxListEntries = 65535;
constexpr size_t kMaxListEntryBytes = 65535;
// A listing ends a text at its first U+0000, so such a text could never be shown whole.
constexpr char kHoldsNul[] = "a text cannot hold U+0000, which would cut it short in a listing";

// The item names of the current line, nulls included; they point into the walker's buffers. A
// scan while the names are few, a hash set beyond, so that a line of many items stays linear.
class NameSet {
 public:
  // Both containers must be emptied together. If set_ kept old names, Insert would not find it
  // empty at the limit and would never copy the first 32 names of the new line into it.
  void Clear() {
    names_.clear();
    set_.clear();
  }
  // False when the name is there already.
  bool Insert(std::string_view name) {
    // names_ stops growing at 32 entries. The next call copies those 32 into set_, and from then
    // on only set_ grows, so it alone can answer for every name so far.
    constexpr size_t kScanLimit = 32;
    if (names_.size() < kScanLimit) {
      for (std::string_view earlier : names_) {
        if (earlier == name) return false;
      }
      names_.push_back(name);
      return true;
    }
    if (set_.empty()) set_.insert(names_.begin(), names_.end());
    return set_.insert(name).second;
  }

 private:
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> set_;
};

// The article is part of the text because callers put it straight into a sentence, as in "a
// document is a JSON object, not an array".
const char* KindName(ondemand::json_type type) {
  switch (type) {
    case ondemand::json_type::array:
      return "an array";
    case ondemand::json_type::object:
      return "an object";
    case ondemand::json_type::number:
      return "a number";
    case ondemand::json_type::string:
      return "a string";
    case ondemand::json_type::boolean:
      return "a boolean";
    case ondemand::json_type::null:
      return "null";
  }
  return "a value";
}

std::string LineText(uint64_t line_number) { return "line " + std::to_string(line_number); }

// Reads one line's items; each failure sets *error and returns false.
class LineWalker {
 public:
  // The walker owns none of these pointers and lives for one line. The caller must hand over
  // `seen` already cleared; `view` may be null, which makes "$view" an unknown key.
  LineWalker(uint64_t line_number, store::Document* doc, store::ViewDefinition* view, NameSet* seen,
             std::string* error)
      : line_number_(line_number), doc_(doc), view_(view), seen_(seen), error_(error) {}

  size_t used() const { return used_; }  // items of *doc filled in
  bool is_view() const { return is_view_; }

  // Items are stored while the fields are still being read, so *doc_ and *view_ mean something
  // only when this returns true.
  bool Walk(ondemand::document& json) {
    ondemand::json_type type;
    if (json.type().get(type)) return FailLine("not valid JSON");
    // type() only peeks at the value's first character; the value itself is checked when it is
    // read.
    if (type != ondemand::json_type::object) {
      return FailLine(std::string("a document is a JSON object, not ") + KindName(type));
    }
    ondemand::object object;
    if (json.get_object().get(object)) return FailLine("not valid JSON");
    for (auto field_result : object) {
      ondemand::field field;
      std::string_view key;
      if (std::move(field_result).get(field) || field.unescaped_key().get(key)) {
        return FailLine("not valid JSON");
      }
      if (!ReadField(key, field.value())) return false;
      // Counts each accepted key, including "$id" and items that were null and stored nothing.
      ++keys_;
    }
    // The object's closing brace does not end the check. In `{"A": 1} {"B": 2}` the parser still
    // stands before the second object here, so the line is refused instead of losing B without
    // notice.
    if (json.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return FailLine("not valid JSON: more follows the document on the line");
    }
    // Tested after the loop because "$view" may come before or after the other keys. `{"$view":
    // {...}, "A": null}` counts two keys and is refused although A stores nothing.
    if (is_view_ && keys_ != 1) {
      return FailLine("a view line holds \"$view\" alone, without items or \"$id\"");
    }
    // CheckView puts its reason in *error_, and FailLine then rebuilds that same string with the
    // line number and "view: " in front.
    if (is_view_ && !CheckView(*view_, error_)) return FailLine("view: " + *error_);
    return true;
  }

 private:
  bool ReadField(std::string_view key, ondemand::value value) {
    // Runs before the value is looked at, so a repeated name is refused even when its first value
    // was null and left no item behind.
    if (!seen_->Insert(key)) {
      return Fail(key.starts_with('$') ? "key" : "item", key,
                  "the name is given twice in this document");
    }
    if (!key.empty() && key[0] == '$') {
      // Without a view to fill, "$view" falls through to the unknown-key message below.
      if (key == "$view" && view_ != nullptr) return ReadView(value);
      if (key != "$id") {
        return Fail("key", key,
                    "unknown key; names starting with \"$\" are kept for \"$id\", the document "
                    "number, \"$time\" inside a time/date and \"$view\", a view definition");
      }
      return ReadId(value);
    }
    std::string wrong;
    switch (store::FindNameFault(key, &wrong)) {
      case store::NameFault::kNone:
        break;
      case store::NameFault::kEmpty:
        return Fail("item", key, "an item needs a name");
      default:
        return Fail("item", key, "the name " + wrong);
    }
    ondemand::json_type type;
    if (value.type().get(type)) return Fail("item", key, "not valid JSON");
    // Handled before NextItem, so that a null takes no slot in the document. is_null() then reads
    // the whole token, since type() would also report null for a misspelling that starts with "n".
    if (type == ondemand::json_type::null) {
      bool is_null = false;
      if (value.is_null().get(is_null) || !is_null) return Fail("item", key, "not valid JSON");
      return true;  // an absent item: nothing is stored
    }
    // The slot is taken before the value is read, so a failure below leaves an unfinished item in
    // *doc_. The reference stays good because no other slot is taken until this field is done.
    store::Item& item = NextItem(key);
    store::Value& out = item.value;
    switch (type) {
      case ondemand::json_type::number:
        return ReadNumber(key, value, &out);
      case ondemand::json_type::string: {
        std::string_view text;
        if (value.get_string().get(text)) return Fail("item", key, "not valid JSON");
        if (text.find('\0') != std::string_view::npos) return Fail("item", key, kHoldsNul);
        out.kind = store::ValueKind::kText;
        out.text.assign(text);
        return true;
      }
      case ondemand::json_type::array:
        return ReadList(key, value, &out);
      case ondemand::json_type::object:
        return ReadTime(key, value, &out);
      // The boolean is read although it will be refused, so that a malformed token such as `tru`
      // is reported as bad JSON and not as a boolean.
      case ondemand::json_type::boolean: {
        bool flag;
        if (value.get_bool().get(flag)) return Fail("item", key, "not valid JSON");
        return Fail("item", key, "a boolean is not a value docdb can store");
      }
      default:
        return Fail("item", key, "not valid JSON");
    }
  }

  // The next item of the document, reusing the strings of an earlier line's item in that place.
  store::Item& NextItem(std::string_view name) {
    // Slots before used_ belong to this line; those after it are leftovers that Read cuts off.
    // After a line of five items, a line of three reuses slots 0 to 2 and the last two are
    // dropped. The old value's kind is not reset here, because each reader that succeeds sets it.
    if (used_ == doc_->items.size()) doc_->items.emplace_back();
    store::Item& item = doc_->items[used_++];
    item.name.assign(name);
    item.value.number = 0;
    item.value.timedate = {};
    item.value.text.clear();
    item.value.list.clear();
    return item;
  }

  // Zero is refused here, so an id of 0 after a successful Read means that the line had no "$id".
  // A fraction such as 1.5 or a quoted "7" fails in get_int64, and the range is tested before the
  // value is narrowed to 32 bits.
  bool ReadId(ondemand::value value) {
    int64_t id = 0;
    if (value.get_int64().get(id) || id < 1 || id > static_cast<int64_t>(store::kMaxDocumentId)) {
      return Fail("key", "$id",
                  "the document number must be a whole number from 1 to " +
                      std::to_string(store::kMaxDocumentId));
    }
    doc_->id = static_cast<uint32_t>(id);
    return true;
  }

  bool ReadNumber(std::string_view key, ondemand::value value, store::Value* out) {
    double number = 0;
    if (value.get_double().get(number) || !std::isfinite(number)) {
      // Only picks the message. strtod turns `1e999` into infinity, which is reported as too
      // large, while for `1.2.3` it stops at 1.2, so the number is reported as malformed. The
      // token is copied because strtod needs a terminated string.
      const std::string token(value.raw_json_token());
      const double guess = std::strtod(token.c_str(), nullptr);
      if (std::isinf(guess)) {
        return Fail("item", key, "the number is too large to store (it is not finite)");
      }
      return Fail("item", key, "not valid JSON: a malformed number");
    }
    out->kind = store::ValueKind::kNumber;
    out->number = number;
    return true;
  }

  // Appends to a list that NextItem has emptied. An empty array passes and is stored as a text
  // list without entries.
  bool ReadList(std::string_view key, ondemand::value value, store::Value* out) {
    out->kind = store::ValueKind::kTextList;
    ondemand::array array;
    if (value.get_array().get(array)) return Fail("item", key, "not valid JSON");
    size_t index = 0;
    for (auto element_result : array) {
      // Counted from 1, so the messages name the first entry as entry 1 and the limit can be
      // compared with the index directly.
      ++index;
      ondemand::value element;
      ondemand::json_type type;
      if (std::move(element_result).get(element) || element.type().get(type)) {
        return Fail("item", key, "not valid JSON");
      }
      if (type != ondemand::json_type::string) {
        return Fail("item", key,
                    std::string("a text list holds only strings, and entry ") +
                        std::to_string(index) + " is " + KindName(type));
      }
      std::string_view text;
      if (element.get_string().get(text)) return Fail("item", key, "not valid JSON");
      if (index > kMaxListEntries) {
        return Fail("item", key,
                    "a text list holds at most " + std::to_string(kMaxListEntries) + " entries");
      }
      if (text.size() > kMaxListEntryBytes) {
        return Fail("item", key,
                    "entry " + std::to_string(index) + " of the text list is longer than " +
                        std::to_string(kMaxListEntryBytes) + " bytes");
      }
      if (text.find('\0') != std::string_view::npos) {
        return Fail("item", key,
                    "entry " + std::to_string(index) + " of the text list: " + kHoldsNul);
      }
      out->list.emplace_back(text);
    }
    return true;
  }

  // An object is accepted only with "$time" as its single key. A second key is refused as soon as
  // it is met, whatever its name, so `{"$time": "2026-12-22", "x": 1}` fails at x.
  bool ReadTime(std::string_view key, ondemand::value value, store::Value* out) {
    static const char kNotTime[] =
        "a nested object is not a value docdb can store (a time/date is written "
        "{\"$time\": \"2026-12-22T11:06:57Z\"})";
    ondemand::object object;
    if (value.get_object().get(object)) return Fail("item", key, "not valid JSON");
    std::string_view text;
    size_t fields = 0;
    for (auto field_result : object) {
      ondemand::field field;
      std::string_view name;
      if (std::move(field_result).get(field) || field.unescaped_key().get(name)) {
        return Fail("item", key, "not valid JSON");
      }
      if (++fields > 1 || name != "$time") return Fail("item", key, kNotTime);
      ondemand::json_type type;
      if (field.value().type().get(type)) return Fail("item", key, "not valid JSON");
      if (type != ondemand::json_type::string) {
        return Fail("item", key, "\"$time\" needs an ISO 8601 text such as \"2026-12-22\"");
      }
      if (field.value().get_string().get(text)) return Fail("item", key, "not valid JSON");
    }
    // An empty object never enters the loop and would otherwise reach the date parser with an
    // empty text.
    if (fields == 0) return Fail("item", key, kNotTime);
    std::string problem;
    std::optional<store::TimeDateParts> parts = store::ParseIso8601(text, &problem);
    std::optional<store::TimeDateBytes> bytes;
    // Parsing and encoding can each refuse, and `bytes` stays empty in both cases, so one test
    // covers them.
    if (parts) bytes = store::EncodeTimeDate(*parts);
    if (!bytes) {
      return Fail("item", key, QuoteForMessage(text) + " is not a valid time/date: " + problem);
    }
    out->kind = store::ValueKind::kTimeDate;
    out->timedate = *bytes;
    return true;
  }

  // {"$view": {"name": ..., "aliases": [...], "select": [{"item": ..., "text": ...}],
  // "columns": [{"item": ..., "category": true, "descending": true}]}}; CheckView judges the
  // whole once the line is read.
  bool ReadView(ondemand::value value) {
    // Set before anything can fail and together with a fresh definition, so that no alias or
    // column of an earlier view line stays in *view_.
    is_view_ = true;
    *view_ = store::ViewDefinition();
    ondemand::object object;
    if (value.get_object().get(object)) return FailView("not an object");
    // Names inside the view are kept apart from seen_, which holds the keys of the line's outer
    // object.
    NameSet fields;
    for (auto field_result : object) {
      ondemand::field field;
      std::string_view name;
      if (std::move(field_result).get(field) || field.unescaped_key().get(name)) {
        return FailView("not valid JSON");
      }
      if (!fields.Insert(name)) return FailView(QuoteForMessage(name) + " is given twice");
      // The keys may come in any order, and one that is missing is not noticed here but left at
      // its default for CheckView. When a branch leaves `read` false, the helper it called has
      // already set the message.
      bool read = false;
      if (name == "name") {
        read = ReadViewText(field.value(), &view_->name);
      } else if (name == "aliases") {
        read = ReadViewArray(field.value(), name, [&](ondemand::value entry) {
          return ReadViewText(entry, &view_->aliases.emplace_back());
        });
      } else if (name == "select") {
        read = ReadViewArray(field.value(), name, [&](ondemand::value entry) {
          store::Condition& condition = view_->selection.emplace_back();
          // The default matches the writer, which leaves "op" out for equality.
          std::string op = "=";
          bool text = false, value = false;
          if (!ReadViewObject(entry, name, [&](std::string_view part, ondemand::value v) {
                if (part == "item") return ReadViewText(v, &condition.item);
                if (part == "op") return ReadViewText(v, &op);
                if (part == "text") text = true;
                if (part == "value") value = true;
                if (part == "text" || part == "value") return ReadViewText(v, &condition.text);
                return FailView(
                    "a selection holds only \"item\", \"op\" and \"text\" or \"value\"");
              })) {
            return false;
          }
          // The two flags are equal when both keys are given or when neither is, and both cases
          // are refused. This can be judged only after the whole entry is read, as the parts may
          // come in any order.
          if (text == value) {
            return FailView("a selection holds either \"text\" or \"value\"");
          }
          if (!ParseComparison(op, &condition.op)) {
            return FailView("unknown \"op\" " + QuoteForMessage(op) +
                            "; a selection compares by =, !=, <, <=, > or >=");
          }
          // Both spellings put their string in condition.text; only "value" goes on through
          // Condition::Typed. The operator must be parsed by then, since it is passed along.
          if (value) {
            condition = store::Condition::Typed(std::move(condition.item), condition.op,
                                                std::move(condition.text));
          }
          return true;
        });
      } else if (name == "columns") {
        read = ReadViewArray(field.value(), name, [&](ondemand::value entry) {
          store::Column& column = view_->columns.emplace_back();
          // A flag that is left out keeps the default of store::Column.
          return ReadViewObject(entry, name, [&](std::string_view part, ondemand::value v) {
            if (part == "item") return ReadViewText(v, &column.item);
            if (part == "category") return ReadViewFlag(v, &column.categorized);
            if (part == "descending") return ReadViewFlag(v, &column.descending);
            return FailView("a column holds only \"item\", \"category\" and \"descending\"");
          });
        });
      } else {
        return FailView("unknown key " + QuoteForMessage(name) +
                        "; a view has \"name\", \"aliases\", \"select\" and \"columns\"");
      }
      if (!read) return false;
    }
    return true;
  }
  bool ReadViewText(ondemand::value value, std::string* out) {
    std::string_view text;
    if (value.get_string().get(text)) return FailView("a name or text must be a string");
    out->assign(text);
    return true;
  }
  bool ReadViewFlag(ondemand::value value, bool* out) {
    if (value.get_bool().get(*out)) return FailView("a column's flags are true or false");
    return true;
  }
  // Calls `each` for every entry in order and stops at the first false. `each` must have set the
  // error by then, because nothing is added here.
  template <typename Each>
  bool ReadViewArray(ondemand::value value, std::string_view name, Each each) {
    ondemand::array array;
    if (value.get_array().get(array)) return FailView(QuoteForMessage(name) + " must be an array");
    for (auto entry_result : array) {
      ondemand::value entry;
      if (std::move(entry_result).get(entry)) return FailView("not valid JSON");
      if (!each(entry)) return false;
    }
    return true;
  }
  template <typename Each>
  bool ReadViewObject(ondemand::value value, std::string_view name, Each each) {
    ondemand::object object;
    if (value.get_object().get(object)) {
      return FailView("each entry of " + QuoteForMessage(name) + " must be an object");
    }
    // New for each entry, so "item" can appear in every column but only once within one.
    NameSet parts;
    for (auto field_result : object) {
      ondemand::field field;
      std::string_view part;
      if (std::move(field_result).get(field) || field.unescaped_key().get(part)) {
        return FailView("not valid JSON");
      }
      if (!parts.Insert(part)) return FailView(QuoteForMessage(part) + " is given twice");
      if (!each(part, field.value())) return false;
    }
    return true;
  }
  // The Fail functions all return false, so that a caller can set the message and leave in one
  // statement.
  bool FailView(const std::string& message) { return FailLine("view: " + message); }

  bool Fail(const char* what, std::string_view key, const std::string& message) {
    *error_ = LineText(line_number_) + ", " + what + " " + QuoteForMessage(key) + ": " + message;
    return false;
  }
  bool FailLine(const std::string& message) {
    *error_ = LineText(line_number_) + ": " + message;
    return false;
  }

  uint64_t line_number_;
  store::Document* doc_;
  store::ViewDefinition* view_;  // null when view lines are refused
  NameSet* seen_;
  std::string* error_;
  // Also the index of the next slot to fill; it never exceeds the size of doc_->items.
  size_t used_ = 0;
  size_t keys_ = 0;  // of the line's object
  bool is_view_ = false;
};

}  // namespace

// The on-demand parser walks each line, reading every value, so that what it accepts is valid
// JSON; it also reads numbers the full parser refuses (integers past 64 bits) and keeps the sign
// of "-0". The full parser looks only at a line the walk refused, to tell malformed JSON from a
// well-formed value docdb cannot store.
struct DocumentReader::State {
  simdjson::dom::parser validator;
  ondemand::parser walker;
  // Holds views into the buffers of `walker`, so its contents are good only until that parser
  // starts on another line.
  NameSet seen;
  std::string padded;  // the line, copied with the padding the parsers need
};

DocumentReader::DocumentReader() : state_(std::make_unique<State>()) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete State.
DocumentReader::~DocumentReader() = default;

bool DocumentReader::Read(std::string_view line, uint64_t line_number, store::Document* doc,
                          std::string* error, store::ViewDefinition* view, bool* is_view) {
  if (is_view != nullptr) *is_view = false;
  // The padding lets the parsers read past the end of the line without leaving the buffer. They
  // are still given line.size() as the length, so the spaces are not part of the input.
  state_->padded.assign(line);
  state_->padded.append(simdjson::SIMDJSON_PADDING, ' ');
  doc->id = 0;
  // Has to come before iterate, which reuses the memory that the names of the last line point
  // into.
  state_->seen.Clear();
  error->clear();
  ondemand::document json;
  bool walked =
      !state_->walker.iterate(state_->padded.data(), line.size(), state_->padded.size()).get(json);
  if (walked) {
    LineWalker walker(line_number, doc, view, &state_->seen, error);
    walked = walker.Walk(json);
    if (walked) {
      // Drops the items left from a longer earlier line. For a view line used() is 0, so the
      // document ends up empty.
      doc->items.resize(walker.used());
      if (is_view != nullptr) *is_view = walker.is_view();
      return true;
    }
  }
  // Zero bytes and a byte order mark other than UTF-8's are what UTF-16 looks like.
  if (line.find('\0') != std::string_view::npos || line.starts_with("\xFF\xFE") ||
      line.starts_with("\xFE\xFF")) {
    *error = LineText(line_number) +
             ": not UTF-8; this looks like UTF-16, which needs converting first (for example with "
             "iconv -f UTF-16 -t UTF-8)";
    return false;
  }
  // The walk's message is right for a valid line; for a malformed one the full parser's is.
  // Number errors are left to the walk, which names the item holding the bad number.
  simdjson::dom::element root;
  // The last argument tells the parser not to make a padded copy of its own, since the buffer
  // already has the padding.
  const simdjson::error_code validity =
      state_->validator
          .parse(reinterpret_cast<const uint8_t*>(state_->padded.data()), line.size(), false)
          .get(root);
  // For `{"A": true}` the full parse succeeds and the walk's message about the boolean stays. For
  // `{"A": tru}` it fails and its message replaces the walk's. The last branch serves lines on
  // which the walk never started and so left no message.
  if (validity == simdjson::UTF8_ERROR) {
    *error = LineText(line_number) + ": not UTF-8";
  } else if (validity && validity != simdjson::NUMBER_ERROR) {
    *error = LineText(line_number) + ": not valid JSON (" + simdjson::error_message(validity) + ")";
  } else if (error->empty()) {
    *error = LineText(line_number) + ": not valid JSON";
  }
  return false;
}

// An empty line counts as blank too. The carriage return matters for files with CRLF line ends,
// where it remains after the line is split at "\n".
bool IsBlankLine(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace docdb
