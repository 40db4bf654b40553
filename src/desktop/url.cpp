#include "desktop/url.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

namespace korvane::desktop {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A browser drops leading and trailing C0 controls and spaces, and every tab and line break.
std::string cleaned(std::string_view text) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Percent-encodes what may not stand in a path, query or fragment as typed: controls, space,
// quotes, angle brackets, the back-tick and every byte outside ASCII.
void append_encoded(std::string& out, std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : part) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '`' && c != '{' && c != '}' &&
                 c != '|' && c != '^';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

bool forbidden_host_char(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c == 0x7f) return true;
  switch (ch) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The authority of a web address: "user:pass@host:port", written back in its serialised form.
Result<std::string> authority_of(std::string_view auth, std::string_view scheme) {
  std::string out;
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    append_encoded(out, auth.substr(0, at));
    out.push_back('@');
    auth.remove_prefix(at + 1);
  }
  std::string_view host = auth;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    std::string_view inner = host.substr(1, close - 1);
    if (!boost::urls::parse_ipv6_address(inner)) return fail("invalid IPv6 address");
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("invalid IPv6 address");
    if (!after.empty()) port = after.substr(1);
    host = host.substr(0, close + 1);
    out.push_back('[');
    for (char c : inner) out.push_back(lower(c));
    out.push_back(']');
  } else {
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) return fail("empty host");
    for (char c : host) {
      if (static_cast<unsigned char>(c) >= 0x80) return fail("invalid international domain name");
      if (forbidden_host_char(c)) return fail("invalid domain character");
      out.push_back(lower(c));
    }
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return fail("invalid port number");
    bool default_port = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!default_port) out += fmt::format(":{}", value);
  }
  return out;
}

}  // namespace

Result<std::string> parse_address(std::string_view input, std::span<const std::string_view> schemes) {
  const std::string text = cleaned(input);
  // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t i = 0;
  if (text.empty() || !alpha(text[0])) return fail("relative URL without a base");
  while (i < text.size() && (alpha(text[i]) || digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return fail("relative URL without a base");
  std::string scheme;
  for (char c : std::string_view(text).substr(0, i)) scheme.push_back(lower(c));
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
    return fail(fmt::format("scheme `{}` is not allowed here", scheme));

  std::string_view rest = std::string_view(text).substr(i + 1);
  std::string out = scheme + ":";
  const bool web = scheme == "http" || scheme == "https";
  if (web) {
    // Web addresses always have a host; any number of slashes (or backslashes) leads to it.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    auto end = rest.find_first_of("/\\?#");
    auto auth = authority_of(rest.substr(0, end), scheme);
    if (!auth) return std::unexpected(auth.error());
    out += "//" + *auth;
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    auto path_end = rest.find_first_of("?#");
    std::string path(rest.substr(0, path_end));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) path = "/";
    append_encoded(out, path);
    if (path_end != std::string_view::npos) append_encoded(out, rest.substr(path_end));
  } else {
    // The other schemes served here (the file-preview protocol) are hierarchical too:
    // "scheme://host/path". Other shapes are refused before they reach the URI check, which
    // does not take every shape of an empty path.
    if (!rest.starts_with("//")) return fail("invalid URL syntax");
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    std::string_view auth = rest.substr(0, end);
    for (char c : auth)
      if (forbidden_host_char(c) || static_cast<unsigned char>(c) >= 0x80) return fail("invalid domain character");
    out += "//";
    for (char c : auth) out.push_back(lower(c));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (rest.empty() || rest.front() != '/') out.push_back('/');
    append_encoded(out, rest);
  }
  // The result must also stand as a URI by RFC 3986; anything the steps above let through and
  // it does not is refused rather than handed to the webview.
  if (!boost::urls::parse_uri(out)) return fail("invalid URL syntax");
  return out;
}

}  // namespace korvane::desktop
