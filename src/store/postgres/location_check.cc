#include "store/postgres/location_check.h"

#include <libpq-fe.h>

#include <initializer_list>
#include <regex>
#include <string_view>

namespace store {
namespace {

// The first line of libpq's message, without trailing spaces or carriage returns.
std::string FirstLine(std::string_view message) {
  message = message.substr(0, message.find('\n'));
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  return std::string(message);
}

// libpq's parse errors quote what they stumbled on, which may be the password itself (a bad
// percent-encoding in the user part, a stray word of a keyword=value string). Only the two
// forms that quote a parameter's name keep what they quote.
std::string WithoutQuotedValues(const std::string& reason) {
  if (reason.starts_with("invalid URI query parameter: ") ||
      reason.starts_with("invalid connection option ")) {
    return reason;
  }
  static const std::regex quoted(R"("[^"]*")");
  return std::regex_replace(reason, quoted, "\"...\"");
}

bool IsInteger(std::string_view text, bool empty_allowed) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return empty_allowed;
  if (text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> known) {
  for (std::string_view k : known) {
    if (value == k) return true;
  }
  return false;
}

// Why libpq would refuse this parameter's value once connecting; empty when it would not. Only
// parameters whose values are never secret are looked at, so a value may be quoted.
std::string BadValue(std::string_view key, std::string_view value) {
  if (key == "port") {
    // One port, or one for each host; an empty one is the default.
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      if (!IsInteger(rest.substr(0, comma), true)) break;
      if (comma == std::string_view::npos) return {};
      rest.remove_prefix(comma + 1);
    }
    return "port is not a number: \"" + std::string(value) + "\"";
  }
  if (IsOneOf(key, {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                    "keepalives_count", "tcp_user_timeout"})) {
    if (IsInteger(value, true)) return {};
    return std::string(key) + " is not a number: \"" + std::string(value) + "\"";
  }
  if (key == "sslmode" && !value.empty() &&
      !IsOneOf(value, {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"})) {
    return "sslmode is none of disable, allow, prefer, require, verify-ca, verify-full: \"" +
           std::string(value) + "\"";
  }
  if (key == "target_session_attrs" && !value.empty() &&
      !IsOneOf(value, {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"})) {
    return "target_session_attrs is none of any, read-write, read-only, primary, standby, "
           "prefer-standby: \"" +
           std::string(value) + "\"";
  }
  return {};
}

}  // namespace

Error CheckServerLocation(const std::string& location, const std::string& shown) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(location.c_str(), &message);
  if (options == nullptr) {
    if (message == nullptr) return Error(kOutOfMemory);
    const std::string reason = WithoutQuotedValues(FirstLine(message));
    PQfreemem(message);
    return Error(kBadArgument, shown + " (" + reason + ")");
  }
  std::string bad;
  for (const PQconninfoOption* o = options; o->keyword != nullptr && bad.empty(); ++o) {
    if (o->val != nullptr) bad = BadValue(o->keyword, o->val);
  }
  PQconninfoFree(options);
  if (!bad.empty()) return Error(kBadArgument, shown + " (" + bad + ")");
  return Error();
}

}  // namespace store
