/*
 * Turns view entries into lines of JSON Lines, CSV or TSV, appended to the caller's string. The
 * constructor sorts the view's columns into categorized and plain ones and names them, and
 * AppendEntry uses those index lists to find the column of a value. AppendEntry first checks that
 * the entry fits the lists, then writes JSON directly or gathers a row of field texts, which
 * AppendField quotes or escapes. A value that cannot be written comes back as false with *error
 * set, and the output is cut back to its earlier length.
 */
#include "docdb/entry_writer.h"

#include <map>

#include "docdb/iso8601_writer.h"
#include "docdb/json_writer.h"
#include "store/timedate.h"

namespace docdb {
namespace {

// The value in JSON: a number, a string, an array of strings, {"$time": ...} or null.
bool AppendJsonValue(const std::optional<store::Value>& value, std::string* out,
                     std::string* error) {
  if (!value) {
    out->append("null");
    return true;
  }
  switch (value->kind) {
    case store::ValueKind::kNumber:
      if (AppendJsonNumber(value->number, out)) return true;
      *error = "a number that is not finite";
      return false;
    case store::ValueKind::kText:
      AppendJsonString(value->text, out);
      return true;
    case store::ValueKind::kTextList:
      out->push_back('[');
      for (size_t i = 0; i < value->list.size(); ++i) {
        if (i != 0) out->append(", ");
        AppendJsonString(value->list[i], out);
      }
      out->push_back(']');
      return true;
    case store::ValueKind::kTimeDate: {
      const std::optional<store::TimeDateParts> parts =
          store::DecodeTimeDate(value->timedate.data());
      // A value that does not decode leaves the switch for the error below it; the other cases
      // return by themselves.
      if (!parts) break;
      out->append("{\"$time\": \"");
      out->append(FormatIso8601(*parts));
      out->append("\"}");
      return true;
    }
  }
  *error = "a damaged time/date";
  return false;
}

// The value as one field of CSV or TSV: a number as JSON writes it, a text as it is, a text list
// as a JSON array, a time/date in ISO 8601, an absent value empty.
bool FieldText(const std::optional<store::Value>& value, std::string* out, std::string* error) {
  // Cleared first because the default case appends, and because an absent value must give an empty
  // field here, not "null".
  out->clear();
  if (!value) return true;
  switch (value->kind) {
    case store::ValueKind::kText:
      *out = value->text;
      return true;
    case store::ValueKind::kTimeDate: {
      const std::optional<store::TimeDateParts> parts =
          store::DecodeTimeDate(value->timedate.data());
      if (!parts) {
        *error = "a damaged time/date";
        return false;
      }
      *out = FormatIso8601(*parts);
      return true;
    }
    // Numbers and text lists take their JSON form. A list of a and b becomes ["a", "b"], which
    // AppendField then quotes for CSV because of its comma and quotes.
    default:
      return AppendJsonValue(value, out, error);
  }
}

}  // namespace

EntryWriter::EntryWriter(ListFormat format, const store::ViewDefinition& view) : format_(format) {
  std::map<std::string, int> seen;
  // Both index lists hold positions in the view, which are also positions in names_. Columns A
  // (categorized), B, C (categorized), D give category_at_ {0, 2} and plain_at_ {1, 3}.
  for (size_t i = 0; i < view.columns.size(); ++i) {
    const store::Column& column = view.columns[i];
    const int n = ++seen[column.item];
    names_.push_back(n == 1 ? column.item : column.item + "#" + std::to_string(n));
    (column.categorized ? category_at_ : plain_at_).push_back(i);
  }
}

void EntryWriter::AppendField(const std::string& text, bool first, std::string* out) const {
  if (format_ == ListFormat::kCsv) {
    if (!first) out->push_back(',');
    // Quotes are added only where the text needs them: say "hi", bob is written as "say ""hi"",
    // bob".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
      out->append(text);
      return;
    }
    out->push_back('"');
    for (char c : text) {
      if (c == '"') out->push_back('"');
      out->push_back(c);
    }
    out->push_back('"');
    return;
  }
  // TSV: a tab or a line end inside a field would split it, so they and the backslash are
  // escaped.
  if (!first) out->push_back('\t');
  for (char c : text) {
    switch (c) {
      // Unescaped, a backslash followed by the letter n in the text would look the same as an
      // escaped line feed.
      case '\\':
        out->append("\\\\");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      default:
        out->push_back(c);
    }
  }
}

void EntryWriter::AppendHeader(std::string* out) const {
  if (format_ == ListFormat::kJsonLines) return;
  AppendField("$id", true, out);
  AppendField("$category", false, out);
  for (const std::string& name : names_) AppendField(name, false, out);
  out->append(format_ == ListFormat::kCsv ? "\r\n" : "\n");
}

bool EntryWriter::AppendEntry(const store::ListedEntry& entry, std::string* out,
                              std::string* error) const {
  // Remembered so that a value failing halfway through a JSON line can be undone.
  const size_t start = out->size();
  // Which column each of the entry's values goes to.
  std::vector<size_t> at;
  if (entry.category) {
    // A category at level k must carry exactly k values. The check also keeps the index level - 1
    // within category_at_ below.
    if (entry.level < 1 || static_cast<size_t>(entry.level) > category_at_.size() ||
        entry.values.size() != static_cast<size_t>(entry.level)) {
      *error = "a category entry that does not fit the view's columns";
      return false;
    }
    at.push_back(category_at_[entry.level - 1]);
  } else if (entry.values.size() != plain_at_.size()) {
    *error = "a document entry that does not fit the view's columns";
    return false;
  } else {
    at = plain_at_;
  }
  // Only a category's last value is written: at level 2 with the values Sales and North,
  // first_value is 1 and North goes to category_at_[1]. A document's values are all written, from
  // 0.
  const size_t first_value = entry.category ? entry.values.size() - 1 : 0;

  if (format_ == ListFormat::kJsonLines) {
    out->append(entry.category ? "{\"$category\": " + std::to_string(entry.level)
                               : "{\"$id\": " + std::to_string(entry.id));
    for (size_t i = 0; i < at.size(); ++i) {
      out->append(", ");
      AppendJsonString(names_[at[i]], out);
      out->append(": ");
      if (!AppendJsonValue(entry.values[first_value + i], out, error)) {
        out->resize(start);
        return false;
      }
    }
    out->append("}\n");
    return true;
  }

  // One text for each column; those the entry has no value for stay empty.
  std::vector<std::string> fields(names_.size());
  for (size_t i = 0; i < at.size(); ++i) {
    if (!FieldText(entry.values[first_value + i], &fields[at[i]], error)) {
      out->resize(start);
      return false;
    }
  }
  // With categorized columns Region and City and a plain Total, the level 2 category North gives
  // the CSV line ,2,,North, with $id, Region and Total empty.
  AppendField(entry.category ? "" : std::to_string(entry.id), true, out);
  AppendField(entry.category ? std::to_string(entry.level) : "", false, out);
  for (const std::string& field : fields) AppendField(field, false, out);
  out->append(format_ == ListFormat::kCsv ? "\r\n" : "\n");
  return true;
}

}  // namespace docdb
