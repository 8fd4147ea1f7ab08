/*
 * Builds a response as one string: status line, type, length, fixed headers, an optional close and
 * the empty line that ends the head. plain_response takes the length from its body, while a caller
 * of response_head gives the length and must send that many bytes after it. No state is kept
 * between calls.
 */
#include "host/web/http_response.h"

namespace host {
namespace {

// Each header ends in CR LF, the last one too, because response_head puts the next header or the
// closing empty line straight after.
constexpr const char* kSecurityHeaders =
    "content-security-policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "x-content-type-options: nosniff\r\n"
    "x-frame-options: DENY\r\n"
    "referrer-policy: no-referrer\r\n"
    "cache-control: no-cache\r\n";

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

std::string response_head(int minor_version, int status, std::string_view type, size_t length, bool close) {
  std::string head = "HTTP/1." + std::to_string(minor_version) + " " + std::to_string(status) + " " + reason_of(status) +
                     "\r\ncontent-type: " + std::string(type) + "\r\ncontent-length: " + std::to_string(length) +
                     "\r\n" + kSecurityHeaders;
  if (close) head += "connection: close\r\n";
  return head + "\r\n";
}

std::string plain_response(int minor_version, int status, std::string_view body, bool close) {
  return response_head(minor_version, status, "text/plain; charset=utf-8", body.size(), close) + std::string(body);
}

}  // namespace host
