#include "store/location.h"

#include <algorithm>
#include <cctype>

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

bool SecretParameter(std::string_view parameter) {
  const std::string name = Decoded(parameter.substr(0, parameter.find('=')));
  return name == "password" || name == "sslpassword";
}

}  // namespace

bool IsServerLocation(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string ShownLocation(std::string_view location) {
  return IsServerLocation(location) ? RedactLocation(location) : std::string(location);
}

std::string RedactLocation(std::string_view uri) {
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  const size_t authority = scheme_end + 3;
  const size_t query = uri.find('?', authority);
  const size_t path = uri.find('/', authority);
  const size_t authority_end = std::min(path, query);
  std::string out(uri.substr(0, authority));
  std::string_view host_part =
      uri.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos
                                                                    : authority_end - authority);
  // The user part ends at the last '@' before the path: a password may hold '@' itself.
  const size_t at = host_part.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = host_part.substr(0, at);
    out.append(user.substr(0, user.find(':')));
    host_part.remove_prefix(at);
  }
  out.append(host_part);
  if (authority_end == std::string_view::npos) return out;
  if (query == std::string_view::npos) {
    out.append(uri.substr(authority_end));
    return out;
  }
  out.append(uri.substr(authority_end, query - authority_end));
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
