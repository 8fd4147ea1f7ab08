#include "host/accounts/postgres_uri.h"

#include <optional>
#include <utility>
#include <vector>

namespace host {
namespace {

constexpr std::string_view kLongScheme = "postgresql://";
constexpr std::string_view kShortScheme = "postgres://";

// Where the URI's password is, from its first ':' to the '@' that ends
// the user information: the first '@' before any '/' (where libpq looks),
// or a later '@' before the parameters ('?') when there is one, so that a
// password with a '/' or an '@' that should have been %-encoded is also
// hidden whole (and shown as less, never more). `misread`: libpq reads
// such a password's pieces as the host, the port or the database.
struct PasswordSpan {
  size_t begin = 0;
  size_t end = 0;
  bool misread = false;
};

std::optional<PasswordSpan> password_span(std::string_view uri) {
  size_t start = uri.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  start += 3;
  size_t first = uri.find_first_of("@/", start);
  const size_t as_read = first != std::string_view::npos && uri[first] == '@' ? first : std::string_view::npos;
  size_t at = as_read;
  size_t before_query = uri.substr(0, uri.find('?')).rfind('@');
  if (before_query != std::string_view::npos && before_query >= start &&
      (at == std::string_view::npos || before_query > at)) {
    at = before_query;
  }
  if (at == std::string_view::npos) return std::nullopt;
  size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon >= at) return std::nullopt;
  return PasswordSpan{colon + 1, at, at != as_read};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded, as libpq decodes the parts of a URI; a broken escape stays.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Each `password=` parameter's value: from where it begins to its end.
std::vector<std::pair<size_t, size_t>> password_parameters(std::string_view uri) {
  std::vector<std::pair<size_t, size_t>> values;
  size_t query = uri.find('?');
  while (query != std::string_view::npos) {
    size_t name = query + 1;
    size_t next = uri.find('&', name);
    size_t end = next == std::string_view::npos ? uri.size() : next;
    size_t equals = uri.find('=', name);
    // libpq decodes the parameter's name too: pass%77ord is a password.
    if (equals != std::string_view::npos && equals < end && percent_decoded(uri.substr(name, equals - name)) == "password") {
      values.emplace_back(equals + 1, end);
    }
    query = next;
  }
  return values;
}

}  // namespace

bool is_postgres_uri(std::string_view database) {
  return database.substr(0, kLongScheme.size()) == kLongScheme ||
         database.substr(0, kShortScheme.size()) == kShortScheme;
}

std::string uri_without_password(std::string_view uri) {
  std::string shown(uri);
  // From the back, so that the places found stay where they are.
  std::vector<std::pair<size_t, size_t>> spans = password_parameters(uri);
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    shown.replace(span->first, span->second - span->first, "***");
  }
  if (auto span = password_span(uri)) shown.replace(span->begin, span->end - span->begin, "***");
  return shown;
}

std::string without_passwords_of(std::string_view uri, std::string text) {
  std::vector<std::pair<size_t, size_t>> spans = password_parameters(uri);
  if (auto span = password_span(uri)) {
    // libpq's reason would quote a piece of the password, as a host or a port.
    if (span->misread) return "a '/' or '@' in the URI's password must be %-encoded (%2F, %40)";
    spans.emplace_back(span->begin, span->end);
  }
  std::vector<std::string> secrets;
  for (auto [begin, end] : spans) {
    std::string_view raw = uri.substr(begin, end - begin);
    secrets.emplace_back(raw);
    secrets.push_back(percent_decoded(raw));
  }
  // The whole URI first, so that it reads as the errors show it.
  const std::string shown = uri_without_password(uri);
  for (size_t at = text.find(uri); !uri.empty() && at != std::string::npos; at = text.find(uri, at + shown.size())) {
    text.replace(at, uri.size(), shown);
  }
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace host
