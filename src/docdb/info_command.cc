// docdb info: where a database is, what stores it, what it holds and which collation its indexes
// follow, for a person or (--format json) for a program. The location is shown without any
// password, as every message shows it.
#include <cstdio>
#include <memory>

#include "docdb/database_tools.h"
#include "docdb/json_writer.h"
#include "docdb/view_spec.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {
namespace {

// The size in the largest unit that keeps it at 1 or more, with the exact count beside it: 1536
// gives "1.5 KiB (1536 bytes)", while 1023 stays "1023 bytes". Zero stands for a size that is not
// known.
std::string Size(uint64_t bytes) {
  if (bytes == 0) return "unknown";
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double size = static_cast<double>(bytes);
  size_t unit = 0;
  // The second test stops at the last unit, so 2048 TiB is shown as "2048.0 TiB" and the index
  // stays inside the array.
  while (size >= 1024 && unit + 1 < std::size(units)) {
    size /= 1024;
    ++unit;
  }
  // Room enough for the largest 64-bit count, whose text, "16777216.0 TiB (18446744073709551615
  // bytes)", takes 43 characters.
  char text[64];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s (%llu bytes)", size, units[unit],
                  static_cast<unsigned long long>(bytes));
  }
  return text;
}

void AppendText(const std::string& location, const store::DatabaseInfo& info, std::string* out) {
  *out += "location: " + location + "\n";
  *out += "storage: " + info.storage + ", format " + std::to_string(info.format) + "\n";
  *out += "documents: " + std::to_string(info.documents) + "\n";
  *out += "size: " + Size(info.bytes) + "\n";
  *out += "collation: " + info.collation + "\n";
  *out += "indexes made under: " + (info.index_rules.empty() ? "unknown" : info.index_rules) +
          (info.index_rules_current ? "" : " (not this version's: the next write rebuilds them)") +
          "\n";
  *out += "views: " + std::to_string(info.views.size()) + "\n";
  for (const store::DatabaseInfo::View& view : info.views) {
    *out +=
        "  " + DescribeView(view.definition) + "  entries: " + std::to_string(view.entries) + "\n";
  }
}

// Builds one object on one line. Strings go through AppendJsonString for their quoting, numbers
// and booleans are written bare. A program gets the raw values: an unknown size is 0 and unknown
// index rules are an empty string, where AppendText says "unknown".
void AppendJson(const std::string& location, const store::DatabaseInfo& info, std::string* out) {
  out->append("{\"location\": ");
  AppendJsonString(location, out);
  out->append(", \"storage\": ");
  AppendJsonString(info.storage, out);
  out->append(", \"format\": " + std::to_string(info.format) +
              ", \"documents\": " + std::to_string(info.documents) +
              ", \"bytes\": " + std::to_string(info.bytes) + ", \"collation\": ");
  AppendJsonString(info.collation, out);
  out->append(", \"index_rules\": ");
  AppendJsonString(info.index_rules, out);
  out->append(std::string(", \"index_rules_current\": ") +
              (info.index_rules_current ? "true" : "false") + ", \"views\": [");
  for (size_t i = 0; i < info.views.size(); ++i) {
    if (i != 0) out->append(", ");
    std::string view;
    AppendViewObject(info.views[i].definition, &view);
    // This relies on AppendViewObject ending its text with the brace and nothing after it, and on
    // the object having at least one field, since a comma follows.
    view.pop_back();  // the closing brace, to add the count inside
    out->append(view + ", \"entries\": " + std::to_string(info.views[i].entries) + "}");
  }
  out->append("]}\n");
}

}  // namespace

// The whole answer is built before anything is printed, so a failure to open or describe the
// database leaves standard output empty.
int InfoCommand(const std::string& db_path, bool json, Console& console) {
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadOnly,
                                                  console.store_options, &db)) {
    return FailStore(console, opened, db_path);
  }
  store::DatabaseInfo info;
  if (store::Error failed = db->Describe(&info)) return FailStore(console, failed, db_path);
  std::string out;
  const std::string location = store::ShownLocation(db_path);
  json ? AppendJson(location, info, &out) : AppendText(location, info, &out);
  console.out << out << std::flush;
  if (!console.out) return Fail(console, kExitRefused, "cannot write standard output");
  return kExitOk;
}

}  // namespace docdb
