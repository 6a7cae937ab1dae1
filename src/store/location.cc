#include "store/location.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace store {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parameter names are percent-decoded by libpq too, so "pass%77ord" is a password.
std::string Decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool SecretName(std::string_view name) {
  const std::string decoded = Decoded(name);
  return decoded == "password" || decoded == "sslpassword";
}

bool SecretParameter(std::string_view parameter) {
  return SecretName(parameter.substr(0, parameter.find('=')));
}

// The connection keywords of libpq's "keyword=value" strings. A location is such a string only
// when it begins with one of them, so that a file named "run=3.db" stays a file.
constexpr std::string_view kConninfoKeywords[] = {
    "application_name", "channel_binding", "client_encoding", "connect_timeout", "dbname",
    "fallback_application_name", "gssdelegation", "gssencmode", "gsslib", "host", "hostaddr",
    "keepalives", "keepalives_count", "keepalives_idle", "keepalives_interval", "krbsrvname",
    "load_balance_hosts", "options", "passfile", "password", "port", "replication",
    "require_auth", "requirepeer", "requiressl", "service", "ssl_max_protocol_version",
    "ssl_min_protocol_version", "sslcert", "sslcertmode", "sslcompression", "sslcrl", "sslcrldir",
    "sslkey", "sslmode", "sslpassword", "sslrootcert", "sslsni", "target_session_attrs",
    "tcp_user_timeout", "user"};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsKeywordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One "keyword = value" pair of a conninfo string from `pos`, as libpq reads it: spaces around
// the '=', a value either in single quotes (a backslash escapes the next character) or up to the
// next space (a backslash escaping there too). False at the end of the text or when what follows
// is no pair.
struct ConninfoPair {
  size_t begin = 0;  // the keyword's first character
  size_t end = 0;    // just past the value
  std::string_view keyword;
};

bool NextConninfoPair(std::string_view text, size_t* pos, ConninfoPair* pair) {
  size_t i = *pos;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size()) return false;
  pair->begin = i;
  while (i < text.size() && IsKeywordChar(text[i])) ++i;
  if (i == pair->begin) return false;
  pair->keyword = text.substr(pair->begin, i - pair->begin);
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size() || text[i] != '=') return false;
  ++i;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '\'') {
    for (++i; i < text.size() && text[i] != '\''; ++i) {
      if (text[i] == '\\') ++i;
    }
    i = std::min(i + 1, text.size());
  } else {
    for (; i < text.size() && !IsSpace(text[i]); ++i) {
      if (text[i] == '\\') ++i;
    }
    i = std::min(i, text.size());
  }
  pair->end = i;
  *pos = i;
  return true;
}

bool IsConninfo(std::string_view location) {
  size_t pos = 0;
  ConninfoPair first;
  if (!NextConninfoPair(location, &pos, &first)) return false;
  return std::find(std::begin(kConninfoKeywords), std::end(kConninfoKeywords), first.keyword) !=
         std::end(kConninfoKeywords);
}

bool IsUri(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

// A conninfo string without its password pairs; everything else as written. What follows a part
// that is no pair (libpq refuses such a string anyway) is dropped, since it may hold a secret.
std::string RedactConninfo(std::string_view text) {
  std::string out;
  size_t pos = 0;
  ConninfoPair pair;
  while (NextConninfoPair(text, &pos, &pair)) {
    if (SecretName(pair.keyword)) continue;
    if (!out.empty()) out += ' ';
    out.append(text.substr(pair.begin, pair.end - pair.begin));
  }
  return out;
}

}  // namespace

bool IsServerLocation(std::string_view location) {
  return IsUri(location) || IsConninfo(location);
}

std::string ShownLocation(std::string_view location) {
  return IsServerLocation(location) ? RedactLocation(location) : std::string(location);
}

std::string RedactLocation(std::string_view uri) {
  if (!IsUri(uri)) return IsConninfo(uri) ? RedactConninfo(uri) : std::string(uri);
  const size_t authority = uri.find("://") + 3;
  // A password as users write it may hold '?', ':', '/' or '@', unencoded: everything up to the
  // last '@' ahead of the query is hidden but the user name before the first ':' or '?'. The
  // query is what follows a '?' after the first '/' (an '@' there is part of a parameter).
  const size_t path = uri.find('/', authority);
  const size_t query_mark =
      path == std::string_view::npos ? std::string_view::npos : uri.find('?', path);
  const size_t at = uri.substr(0, query_mark).rfind('@');
  std::string out(uri.substr(0, authority));
  size_t host = authority;
  if (at != std::string_view::npos && at >= authority) {
    const std::string_view user = uri.substr(authority, at - authority);
    out.append(user.substr(0, user.find_first_of(":?")));
    host = at;
  }
  const size_t query = uri.find('?', host);
  if (query == std::string_view::npos) {
    out.append(uri.substr(host));
    return out;
  }
  out.append(uri.substr(host, query - host));
  std::string kept;
  std::string_view rest = uri.substr(query + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view parameter = rest.substr(0, amp);
    if (!parameter.empty() && !SecretParameter(parameter)) {
      kept += kept.empty() ? '?' : '&';
      kept.append(parameter);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  out += kept;
  return out;
}

}  // namespace store
