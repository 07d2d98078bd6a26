// The CalDAV account's addresses and configuration: how an address is read
// and spelt, which hosts count as this machine, what caldav.conf holds, and
// the account's own calls that are neither listing nor items.
#include "standins/outlook/caldav_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <tuple>

#include "platform/errors.h"
#include "platform/files/regular_file.h"
#include "platform/paths.h"
#include "platform/text/markup.h"
#include "platform/text/trim.h"
#include "standins/outlook/caldav_account.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;

namespace fs = std::filesystem;

namespace {

constexpr long kNetworkError = kDavNetworkError;

std::string trim(std::string_view s) { return std::string(text::trimWhitespace(s)); }

// Each call takes one 64-bit draw from a generator seeded once and shared by every call, and
// spells its lowest nibbles first, one hex digit per nibble.
std::string randomHex(int digits) {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string out;
  uint64_t v = gen();
  for (int i = 0; i < digits; ++i, v >>= 4) out += hex[v & 15];
  return out;
}

}  // namespace

// The library's URL handle does the parsing; when it refuses the text, valid stays false and every
// part stays empty except the path, which becomes "/".
UrlParts urlParts(const std::string& url) {
  UrlParts p;
  CURLU* u = curl_url();
  // The spelling does not matter: host and port as the library reads them,
  // the scheme's own port when none is written.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    p.valid = true;
    for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &p.scheme, 0u},
                                    {CURLUPART_HOST, &p.host, 0u},
                                    {CURLUPART_PORT, &p.port, unsigned(CURLU_DEFAULT_PORT)},
                                    {CURLUPART_PATH, &p.path, 0u}}) {
      char* v = nullptr;
      if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v) *out = v;
      curl_free(v);
    }
    for (char& c : p.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : p.host) c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_url_cleanup(u);
  if (p.path.empty()) p.path = "/";
  return p;
}

std::string UrlParts::origin() const { return scheme + "://" + host + ":" + port; }

// Two unreadable addresses are never the same origin, even though their empty parts are equal.
bool UrlParts::sameOrigin(const UrlParts& other) const {
  return valid && other.valid && scheme == other.scheme && host == other.host && port == other.port;
}

bool isLoopbackHost(const std::string& hostText) {
  std::string host = hostText;
  // The brackets of a literal such as "[::1]" are stripped so inet_pton can read it as IPv6.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (paths::equalsIgnoreCase(host, "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

namespace {

// NUL is never plain: strchr would find the string's own end.
bool plainInPath(unsigned char c) {
  return c != 0 && (std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscape(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

// Example: "%7euser/a%2fb c" becomes "~user/a%2Fb%20c", and a '%' not followed by two hex digits
// is itself escaped, so "50%" becomes "50%25". Decoded bytes past ASCII stay escaped in upper case
// ("%c3" gives "%C3").
std::string canonicalHref(std::string_view href) {
  std::string out;
  out.reserve(href.size());
  for (size_t i = 0; i < href.size(); ++i) {
    const auto c = static_cast<unsigned char>(href[i]);
    if (c == '%' && i + 2 < href.size() && hexValue(href[i + 1]) >= 0 && hexValue(href[i + 2]) >= 0) {
      const auto decoded = static_cast<unsigned char>(hexValue(href[i + 1]) * 16 + hexValue(href[i + 2]));
      // A slash written as an escape is part of a name, not a separator.
      if (decoded != '/' && plainInPath(decoded))
        out += char(decoded);
      else
        appendEscape(out, decoded);
      // Skips the two hex digits just consumed.
      i += 2;
    } else if (plainInPath(c)) {
      out += char(c);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

// Both raw bytes and escapes in either case are checked, so "%0a" and "%7F" count as control
// characters.
bool hrefHasControl(std::string_view href) {
  for (size_t i = 0; i < href.size(); ++i) {
    const auto c = static_cast<unsigned char>(href[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == '%' && i + 2 < href.size()) {
      const int hi = hexValue(href[i + 1]), lo = hexValue(href[i + 2]);
      if (hi >= 0 && lo >= 0 && (hi * 16 + lo < 0x20 || hi * 16 + lo == 0x7f)) return true;
    }
  }
  return false;
}

bool oneSegment(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
  // An escaped slash some servers read as a separator, and a backslash some read as one too.
  for (size_t i = 0; i + 2 < name.size(); ++i)
    if (name[i] == '%' && name[i + 1] == '2' && (name[i + 2] == 'F' || name[i + 2] == 'f')) return false;
  // The escaped backslash, "%5C" in either case, is refused as the escaped slash is above.
  for (size_t i = 0; i + 2 < name.size(); ++i)
    if (name[i] == '%' && name[i + 1] == '5' && (name[i + 2] == 'C' || name[i + 2] == 'c')) return false;
  return name.find('\\') == std::string_view::npos && !hrefHasControl(name);
}

// Bytes past ASCII pass because only bytes below 0x21, a quote and 0x7f are refused; W/"abc" is
// valid, "a b" in quotes is not, and an empty "" is valid.
bool validEntityTag(std::string_view etag) {
  if (etag.rfind("W/", 0) == 0) etag.remove_prefix(2);
  if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"') return false;
  for (size_t i = 1; i + 1 < etag.size(); ++i) {
    const auto c = static_cast<unsigned char>(etag[i]);
    if (c < 0x21 || c == '"' || c == 0x7f) return false;
  }
  return true;
}

// Example: abc becomes "abc"; a tag already valid, one starting W/, or one holding a space or
// comma comes back unchanged.
std::string entityTagOf(std::string_view etag) {
  if (etag.empty() || validEntityTag(etag) || etag.rfind("W/", 0) == 0) return std::string(etag);
  for (const char ch : etag) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c == 0x7f || c == '"' || c == ',') return std::string(etag);
  }
  return "\"" + std::string(etag) + "\"";
}

std::string shownAddress(std::string_view url) {
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t scheme = url.find("://");
  const std::string head = scheme != std::string_view::npos && scheme < at ? std::string(url.substr(0, scheme + 3))
                                                                           : "";
  return head + "…@" + std::string(url.substr(at + 1));
}

// Each tag becomes a word break and runs of white space fold to one space, so "<p>Quota
// exceeded</p>" gives "Quota exceeded"; up to four times most bytes are gathered before clipping.
std::string serverReason(std::string_view body, size_t most) {
  std::string text;
  bool inTag = false, space = false;
  for (size_t i = 0; i < body.size() && text.size() < most * 4; ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c == '<') {
      inTag = true;
      space = true;
      continue;
    }
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    if (c < 0x20 || c == 0x7f || c == ' ') {
      space = true;
      continue;
    }
    if (space && !text.empty()) text += ' ';
    space = false;
    text += char(c);
  }
  // An XML prologue or a bare element name says nothing; a few words do.
  return clipped(text, most);
}

// A file that cannot be checked for is treated as missing; lines without '=' and lines starting
// with '#' are skipped, unknown keys are ignored, and a later key overrides an earlier one.
std::optional<DavConfig> readDavConfig(const fs::path& folder) {
  const fs::path file = folder / "caldav.conf";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  platform::files::RegularFileStream in(file);
  DavConfig c;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "url") c.url = value;
    if (key == "user") c.user = value;
    if (key == "password") c.password = value;
    // atol gives 0 for text that is no number, so it and "0" become 1, and "99999" becomes 3600.
    if (key == "timeout") c.timeoutSeconds = std::clamp(std::atol(value.c_str()), 1L, 3600L);
    if (key == "cafile") c.caFile = value;
  }
  if (c.url.empty()) raise(err::InvalidCall, file.string() + " names no calendar server (url = ...)");
  // Credentials written inside the address go to their own fields, so no message shows them.
  {
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, c.url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      // A user or password in the address fills its field only when the file left it empty, so the
      // file's keys win; both are cleared from the address either way before it is rebuilt.
      for (auto [part, field] : {std::pair{CURLUPART_USER, &c.user}, {CURLUPART_PASSWORD, &c.password}}) {
        char* v = nullptr;
        if (curl_url_get(u, part, &v, CURLU_URLDECODE) == CURLUE_OK && v && field->empty()) *field = v;
        curl_free(v);
        curl_url_set(u, part, nullptr, 0);
      }
      char* bare = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &bare, 0) == CURLUE_OK && bare) c.url = bare;
      curl_free(bare);
    } else {
      curl_url_cleanup(u);
      // Unread, the address may hold a password anywhere before its last '@'.
      raise(err::InvalidCall, "The calendar server " + clipped(shownAddress(c.url), 120) + " is no address");
    }
    curl_url_cleanup(u);
  }
  UrlParts p = urlParts(c.url);
  // By now any credentials are out of c.url, so the message can show it whole.
  if (!p.valid) raise(err::InvalidCall, "The calendar server " + clipped(c.url, 120) + " is no address");
  if (p.scheme != "https" && !(p.scheme == "http" && isLoopbackHost(p.host)))
    raise(err::InvalidCall,
          "The calendar server " + p.origin() + " must be reached by https (plain http only on this machine)");
  if (!c.caFile.empty()) {
    struct stat st {};
    // A missing path or a folder is refused here, when the configuration is read, not at the first
    // request.
    if (::stat(c.caFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      raise(err::InvalidCall, "The certificate file " + clipped(c.caFile, 200) + " named by cafile in " +
                                  file.string() + " is no readable file");
  }
  return c;
}

DavAccount::DavAccount(DavConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
DavAccount::~DavAccount() = default;

std::string DavAccount::urlOf(const std::string& href) const { return impl_->urlOf(href); }

// The first call runs discovery and so reaches the server; later calls reuse its result.
bool DavAccount::oneCalendar() {
  impl_->discover();
  return !impl_->pinned.empty();
}

std::string DavAccount::makeCalendar(const std::string& name) {
  impl_->discover();
  if (!impl_->pinned.empty())
    raise(err::InvalidCall, "The address in caldav.conf names one calendar; no other can be made beside it");
  std::string slug;
  // Each byte that is not a letter or digit becomes '-', so "Work & Home" gives "work---home";
  // discovery has made the home end with '/', so the href is home + "work---home-" + 8 hex digits
  // + "/".
  for (char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
  // A 405 or 409 leads to another try with a fresh random suffix, up to four tries; any other
  // status but 201 raises with that status.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string href = impl_->home + slug + "-" + randomHex(8) + "/";
    Impl::Response r =
        impl_->request("MKCALENDAR", href,
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:mkcalendar xmlns:D=\"DAV:\" "
                       "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>" +
                           text::markupEscaped(name) + "</D:displayname></D:prop></D:set></C:mkcalendar>",
                       {"Content-Type: application/xml; charset=utf-8"});
    if (r.status == 201) return href;
    if (r.status != 405 && r.status != 409)
      raise(kNetworkError, "The calendar server would not make the calendar \"" + name + "\" " + Impl::statusText(r));
  }
  // Reached only when all four tries were refused with 405 or 409.
  raise(kNetworkError, "The calendar server would not make the calendar \"" + name + "\"");
}

}  // namespace pellary::standins::outlook
