// Documents written as docdb's JSON Lines input, for tests that fill a database through docdb:
// each document holds the items it is given in that order, and JsonLines makes a numbered run of
// them. Texts are quoted and escaped here, so a test states only what a document holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class JsonDocument {
 public:
  // "$id": stores the document under that number, replacing one there.
  JsonDocument& Id(long long number);
  JsonDocument& Text(const std::string& item, const std::string& text);
  JsonDocument& Number(const std::string& item, long long number);
  // A number written exactly as given ("-0.0", "12.5"), as JSON allows it.
  JsonDocument& NumberAsWritten(const std::string& item, const std::string& number);
  JsonDocument& List(const std::string& item, const std::vector<std::string>& texts);
  // An ISO 8601 time, date or both.
  JsonDocument& Time(const std::string& item, const std::string& iso8601);
  JsonDocument& Null(const std::string& item);

  // The document as one line, ending in a line feed.
  std::string Line() const { return "{" + items_ + "}\n"; }

 private:
  JsonDocument& Add(const std::string& item, const std::string& json);
  std::string items_;
};

// The lines of `make(i)` for every i from `first` to `last`, both included.
std::string JsonLines(int first, int last, const std::function<JsonDocument(int)>& make);

}  // namespace testing_support
