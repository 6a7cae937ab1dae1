/*
 * Builds JSON text by string concatenation: each setter turns its value into a JSON fragment and
 * hands it to Add, which appends it to the items held so far and returns the document, so that
 * calls can be chained. Line then wraps the items in braces. Items keep the order of the calls,
 * and a name given twice appears twice.
 */
#include "support/json_documents.h"

#include <cstdio>

namespace testing_support {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

JsonDocument& JsonDocument::Add(const std::string& item, const std::string& json) {
  if (!items_.empty()) items_ += ", ";
  items_ += Quoted(item) + ": " + json;
  return *this;
}

JsonDocument& JsonDocument::Id(long long number) { return Add("$id", std::to_string(number)); }

JsonDocument& JsonDocument::Text(const std::string& item, const std::string& text) {
  return Add(item, Quoted(text));
}

JsonDocument& JsonDocument::Number(const std::string& item, long long number) {
  return Add(item, std::to_string(number));
}

JsonDocument& JsonDocument::NumberAsWritten(const std::string& item, const std::string& number) {
  return Add(item, number);
}

JsonDocument& JsonDocument::List(const std::string& item, const std::vector<std::string>& texts) {
  std::string json = "[";
  for (size_t i = 0; i < texts.size(); ++i) json += (i == 0 ? "" : ", ") + Quoted(texts[i]);
  return Add(item, json + "]");
}

JsonDocument& JsonDocument::Time(const std::string& item, const std::string& iso8601) {
  return Add(item, "{\"$time\": " + Quoted(iso8601) + "}");
}

JsonDocument& JsonDocument::Null(const std::string& item) { return Add(item, "null"); }

std::string JsonLines(int first, int last, const std::function<JsonDocument(int)>& make) {
  std::string lines;
  // Gives an empty string when `first` is greater than `last`.
  for (int i = first; i <= last; ++i) lines += make(i).Line();
  return lines;
}

}  // namespace testing_support
