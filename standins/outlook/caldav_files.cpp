// The Outlook stand-in's folders on a CalDAV server: calendars are the
// collections of the user's calendar home, items their resources, every
// write conditional on the ETag the stand-in last saw.
#include "standins/outlook/caldav_files.h"

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/errors.h"
#include "platform/files/regular_file.h"
#include "platform/net/exchange_rules.h"
#include "platform/paths.h"
#include "platform/state_file.h"
#include "platform/text/markup.h"
#include "platform/text/trim.h"
#include "standins/outlook/caldav_account.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;

namespace fs = std::filesystem;

namespace {

constexpr long kNetworkError = kDavNetworkError;
constexpr long kNoAccess = kDavNoAccess;
constexpr const char* kDav = kDavNamespace;
constexpr const char* kCalDav = kCalDavNamespace;

std::string trim(std::string_view s) { return std::string(text::trimWhitespace(s)); }

}  // namespace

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

bool UrlParts::sameOrigin(const UrlParts& other) const {
  return valid && other.valid && scheme == other.scheme && host == other.host && port == other.port;
}

bool isLoopbackHost(const std::string& hostText) {
  std::string host = hostText;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (paths::equalsIgnoreCase(host, "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

namespace {

bool plainInPath(unsigned char c) { return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr; }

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
      i += 2;
    } else if (plainInPath(c)) {
      out += char(c);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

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

namespace {

// --- the multistatus answer -------------------------------------------------------

bool is(const xmlNode* n, const char* ns, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && n->ns &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// An answer read one node at a time: only the node at hand and its ancestors
// are held, so an answer of millions of small elements costs no more than its
// largest value. Every step leaves the reader on the last node of what it read.
class AnswerReader {
 public:
  AnswerReader(const std::string& body, std::function<void()> bad)
      : reader_(xmlReaderForMemory(body.data(), int(body.size()), "answer.xml", nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)),
        bad_(std::move(bad)) {
    if (!reader_) bad_();
    xmlTextReaderSetStructuredErrorHandler(
        reader_, [](void*, xmlErrorPtr) {}, nullptr);
  }
  ~AnswerReader() { xmlFreeTextReader(reader_); }
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // The next node; false at the end of the answer. A fault in the answer raises.
  bool next() {
    const int r = xmlTextReaderRead(reader_);
    if (r < 0) bad_();
    return r == 1;
  }
  // On the next element at the top; false when the answer has none.
  bool root() {
    while (next())
      if (xmlTextReaderNodeType(reader_) == XML_READER_TYPE_ELEMENT) return true;
    return false;
  }
  // The rest of the answer, read for its faults.
  void finish() {
    while (next()) {
    }
  }
  // The element at hand.
  const xmlNode* node() const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_ELEMENT ? xmlTextReaderCurrentNode(reader_) : nullptr;
  }
  // Calls child() on each child of the element at hand; child() reads it
  // whole (or leaves it to be passed over).
  template <class Child>
  void children(Child&& child) {
    if (xmlTextReaderNodeType(reader_) != XML_READER_TYPE_ELEMENT || xmlTextReaderIsEmptyElement(reader_)) return;
    const int depth = xmlTextReaderDepth(reader_);
    for (;;) {
      if (!next()) bad_();
      if (atEndOf(depth)) return;
      const int childDepth = xmlTextReaderDepth(reader_);
      child();
      passOver(childDepth);
    }
  }
  // The text within the element at hand, as xmlNodeGetContent gives it.
  std::string text() {
    std::string s;
    if (xmlTextReaderNodeType(reader_) != XML_READER_TYPE_ELEMENT || xmlTextReaderIsEmptyElement(reader_)) return s;
    const int depth = xmlTextReaderDepth(reader_);
    for (;;) {
      if (!next()) bad_();
      if (atEndOf(depth)) return s;
      switch (xmlTextReaderNodeType(reader_)) {
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
          if (const xmlChar* v = xmlTextReaderConstValue(reader_)) s += reinterpret_cast<const char*>(v);
          break;
        case XML_READER_TYPE_CDATA:
          // Read piecewise, a CDATA section keeps the line ends as sent; XML reads each as LF.
          if (const char* v = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader_)))
            for (; *v; ++v) {
              if (*v == '\r' && v[1] == '\n') continue;
              s += *v == '\r' ? '\n' : *v;
            }
          break;
        case XML_READER_TYPE_ENTITY_REFERENCE:
          if (xmlChar* c = xmlNodeGetContent(xmlTextReaderCurrentNode(reader_))) {
            s += reinterpret_cast<const char*>(c);
            xmlFree(c);
          }
          break;
        default: break;
      }
    }
  }

 private:
  bool atEndOf(int depth) const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader_) == depth;
  }
  // Reads on to the end of the node at depth that the reader is in.
  void passOver(int depth) {
    if (xmlTextReaderDepth(reader_) != depth || xmlTextReaderNodeType(reader_) != XML_READER_TYPE_ELEMENT ||
        xmlTextReaderIsEmptyElement(reader_))
      return;
    do {
      if (!next()) bad_();
    } while (!atEndOf(depth));
  }

  xmlTextReaderPtr reader_;
  std::function<void()> bad_;
};

int statusOf(const std::string& line) {  // "HTTP/1.1 404 Not Found"
  size_t sp = line.find(' ');
  return sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
}

}  // namespace

namespace {

// Makes an href a canonical path on the origin of url; false (with a note)
// when it lies elsewhere or is no path.
bool sameOriginPath(std::string& href, const std::string& url) {
  if (href.find("://") != std::string::npos) {
    UrlParts at = urlParts(href), from = urlParts(url);
    if (!at.sameOrigin(from)) {
      logNote("CalDAV", "passed over an address on another server: " + clipped(href, 120));
      return false;
    }
    href = at.path;
  } else if (href.empty() || href[0] != '/') {
    logNote("CalDAV", "passed over an address that is no path: " + clipped(href, 120));
    return false;
  }
  href = canonicalHref(href);
  return true;
}

}  // namespace

Multistatus parseMultistatus(const std::string& body, const std::string& url) {
  auto bad = [&] { raise(kNetworkError, "The calendar server's answer from " + url + " is no WebDAV multistatus"); };
  AnswerReader in(body, bad);
  if (!in.root() || !is(in.node(), kDav, "multistatus")) bad();
  Multistatus out;
  // The properties of one propstat: they count only once its status says 200,
  // which may come after them.
  struct Props {
    std::optional<std::string> etag, displayName, calendarData, principal;
    std::vector<std::string> homeSet;
    bool calendar = false;
  };
  std::vector<DavResponse> read;
  long listed = 0;
  auto count = [&] {
    if (++listed > kMostDavResponses)
      raise(kNetworkError, "The calendar server's answer from " + url + " lists more than " +
                               std::to_string(kMostDavResponses) + " resources");
  };
  in.children([&] {
    const xmlNode* r = in.node();
    if (is(r, kDav, "sync-token")) out.syncToken = trim(in.text());
    if (!is(r, kDav, "response")) return;
    count();
    DavResponse d;
    in.children([&] {
      const xmlNode* c = in.node();
      if (is(c, kDav, "href")) d.href = trim(in.text());
      if (is(c, kDav, "status")) d.status = statusOf(trim(in.text()));
      if (!is(c, kDav, "propstat")) return;
      int status = 0;
      Props props;
      in.children([&] {
        const xmlNode* s = in.node();
        if (is(s, kDav, "status")) status = statusOf(trim(in.text()));
        if (!is(s, kDav, "prop")) return;
        in.children([&] {
          const xmlNode* p = in.node();
          if (is(p, kDav, "getetag")) props.etag = trim(in.text());
          if (is(p, kDav, "displayname")) props.displayName = trim(in.text());
          if (is(p, kCalDav, "calendar-data")) props.calendarData = in.text();
          if (is(p, kDav, "current-user-principal"))
            in.children([&] {
              if (is(in.node(), kDav, "href")) props.principal = trim(in.text());
            });
          if (is(p, kCalDav, "calendar-home-set"))
            in.children([&] {
              if (!is(in.node(), kDav, "href")) return;
              count();
              props.homeSet.push_back(trim(in.text()));
            });
          if (is(p, kDav, "resourcetype"))
            in.children([&] { props.calendar = props.calendar || is(in.node(), kCalDav, "calendar"); });
        });
      });
      if (status != 200) return;
      if (props.etag) d.etag = std::move(*props.etag);
      if (props.displayName) d.displayName = std::move(*props.displayName);
      if (props.calendarData) d.calendarData = std::move(*props.calendarData);
      if (props.principal) d.principal = std::move(*props.principal);
      for (std::string& h : props.homeSet) d.homeSet.push_back(std::move(h));
      d.calendar = d.calendar || props.calendar;
    });
    read.push_back(std::move(d));
  });
  // What follows the answer must be sound as well before any of it counts.
  in.finish();
  for (DavResponse& d : read) {
    if (d.href.empty()) bad();
    // Only the account's own origin: an href elsewhere is never fetched,
    // so credentials go nowhere else.
    if (!sameOriginPath(d.href, url)) continue;
    if (!d.principal.empty() && !sameOriginPath(d.principal, url)) d.principal.clear();
    std::erase_if(d.homeSet, [&](std::string& h) { return !sameOriginPath(h, url); });
    out.responses.push_back(std::move(d));
  }
  return out;
}

namespace {

// A body collected under the cap; false stops the transfer.
struct Collected {
  std::string* body;
  bool tooLarge = false;
};
size_t collect(char* data, size_t size, size_t n, void* to) {
  auto* c = static_cast<Collected*>(to);
  if (c->body->size() + size * n > size_t(kMostDavAnswerBytes)) {
    c->tooLarge = true;
    return 0;
  }
  c->body->append(data, size * n);
  return size * n;
}

// The headers the account reads: ETag and Location.
struct Headers {
  std::string* etag;
  std::string* location;
  net::HeaderCount lines;
};
size_t header(char* data, size_t size, size_t n, void* to) {
  auto* h = static_cast<Headers*>(to);
  // Trailer lines come this way too: counted with the headers, never kept past the cap.
  if (!h->lines.take(size * n)) return 0;
  std::string line(data, size * n);
  // A header line past this is none the account reads.
  if (line.size() > 8192) return size * n;
  if (line.size() > 5 && strncasecmp(line.c_str(), "ETag:", 5) == 0) *h->etag = trim(line.substr(5));
  if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) *h->location = trim(line.substr(9));
  return size * n;
}

std::string randomHex(int digits) {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string out;
  uint64_t v = gen();
  for (int i = 0; i < digits; ++i, v >>= 4) out += hex[v & 15];
  return out;
}

}  // namespace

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
    if (key == "timeout") c.timeoutSeconds = std::clamp(std::atol(value.c_str()), 1L, 3600L);
    if (key == "cafile") c.caFile = value;
  }
  if (c.url.empty()) raise(err::InvalidCall, file.string() + " names no calendar server (url = ...)");
  // Credentials written inside the address go to their own fields, so no message shows them.
  {
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, c.url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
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
      const size_t at = c.url.find('@'), scheme = c.url.find("://");
      if (at != std::string::npos && scheme != std::string::npos && at > scheme)
        c.url = c.url.substr(0, scheme + 3) + c.url.substr(at + 1);
    }
    curl_url_cleanup(u);
  }
  UrlParts p = urlParts(c.url);
  if (!p.valid) raise(err::InvalidCall, "The calendar server " + clipped(c.url, 120) + " is no address");
  if (p.scheme != "https" && !(p.scheme == "http" && isLoopbackHost(p.host)))
    raise(err::InvalidCall,
          "The calendar server " + p.origin() + " must be reached by https (plain http only on this machine)");
  if (!c.caFile.empty()) {
    struct stat st {};
    if (::stat(c.caFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      raise(err::InvalidCall, "The certificate file " + clipped(c.caFile, 200) + " named by cafile in " +
                                  file.string() + " is no readable file");
  }
  return c;
}

// --- the account ----------------------------------------------------------------

DavAccount::Impl::Impl(DavConfig c) : config(std::move(c)) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  UrlParts p = urlParts(config.url);
  origin = p.origin();
  address = canonicalHref(p.path);
  curl = curl_easy_init();
}

DavAccount::Impl::~Impl() {
  for (CURL* h : inFlightPool) curl_easy_cleanup(h);
  if (multi) curl_multi_cleanup(multi);
  if (curl) curl_easy_cleanup(curl);
}

std::string DavAccount::Impl::statusText(const Response& r) {
  const std::string reason = serverReason(r.body);
  return "(" + std::to_string(r.status) + (reason.empty() ? "" : ": " + reason) + ")";
}

struct DavAccount::Impl::Exchange {
  Response r;
  std::string url, target, body;
  curl_slist* list = nullptr;
  Collected collected{&r.body};
  Headers seen{&r.etag, &r.location, {}};
  size_t index = 0;  // of the request among those in flight
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { curl_slist_free_all(list); }
};

void DavAccount::Impl::prepare(CURL* handle, Exchange& x, const std::string& method, const std::string& href,
                               const std::vector<std::string>& headers) {
  x.url = urlOf(href);
  curl_easy_reset(handle);  // the connection stays
  for (const std::string& h : headers) x.list = curl_slist_append(x.list, h.c_str());
  // A password from ~/.netrc is looked up by the user named in the URL.
  x.target = x.url;
  if (config.password.empty() && !config.user.empty()) {
    CURLU* u = curl_url();
    char* full = nullptr;
    if (curl_url_set(u, CURLUPART_URL, x.url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_USER, config.user.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
      x.target = full;
    curl_free(full);
    curl_url_cleanup(u);
  }
  curl_easy_setopt(handle, CURLOPT_URL, x.target.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, std::min(config.timeoutSeconds, 10L));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, config.timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, net::kLeastBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, net::kLeastSpeedSeconds);
  curl_easy_setopt(handle, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
  if (!config.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, config.caFile.c_str());
  if (!config.password.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, config.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, config.password.c_str());
  } else {
    curl_easy_setopt(handle, CURLOPT_NETRC, long(CURL_NETRC_OPTIONAL));
  }
  if (method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "DELETE") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, x.body.c_str());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(x.body.size()));
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, x.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &x.collected);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &x.seen);
}

DavAccount::Impl::Response DavAccount::Impl::finish(CURL* handle, Exchange& x, CURLcode rc, bool takesRefusal) {
  Response& r = x.r;
  const std::string& url = x.url;
  if (x.collected.tooLarge)
    raise(kNetworkError, "The calendar server " + origin + " sent an answer larger than " +
                             std::to_string(kMostDavAnswerBytes) + " bytes");
  if (x.seen.lines.passed())
    raise(kNetworkError, "The calendar server " + origin + " sent header lines of more than " +
                             std::to_string(net::kMostHeaderBytes) + " bytes or " +
                             std::to_string(net::kMostHeaderLines) + " lines");
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Either the request's whole time ran out or the answer came too slowly.
    curl_off_t took = 0;
    curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &took);
    if (took + 500000 < curl_off_t(config.timeoutSeconds) * 1000000)
      raise(kNetworkError, "The calendar server " + origin + " sent less than " +
                               std::to_string(net::kLeastBytesPerSecond) + " bytes a second for " +
                               std::to_string(net::kLeastSpeedSeconds) + " seconds");
    raise(kNetworkError, "The calendar server " + origin + " did not answer within " +
                             std::to_string(config.timeoutSeconds) + " seconds");
  }
  if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR)
    raise(kNetworkError,
          "The calendar server " + origin + " showed a certificate that this machine does not trust (" +
              curl_easy_strerror(rc) +
              "). If the server is yours, save its certificate in a file and name it in caldav.conf with a line "
              "\"cafile = /path/to/certificate.pem\".");
  if (rc != CURLE_OK)
    raise(kNetworkError, "The calendar server " + origin + " cannot be reached: " + curl_easy_strerror(rc));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &r.status);
  if (r.status == 401)
    raise(kNoAccess, "The calendar server " + origin +
                         " refused the user name or password (401); check the user in "
                         "caldav.conf and the password there or in ~/.netrc");
  if (r.status == 403) raise(kNoAccess, "The calendar server refused access to " + url + " " + statusText(r));
  if (r.status >= 500 && !(takesRefusal && r.status == 501))
    raise(kNetworkError, "The calendar server failed on " + url + " " + statusText(r));
  return std::move(r);
}

DavAccount::Impl::Response DavAccount::Impl::request(const std::string& method, const std::string& href,
                                                     const std::string& body, const std::vector<std::string>& headers,
                                                     bool takesRefusal) {
  Exchange x;
  x.body = body;
  prepare(curl, x, method, href, headers);
  const CURLcode rc = curl_easy_perform(curl);
  return finish(curl, x, rc, takesRefusal);
}

void DavAccount::Impl::inFlight(size_t count, const std::function<Request(size_t)>& request,
                                const std::function<void(size_t, Response&)>& answer) {
  if (count == 0) return;
  if (!multi) {
    multi = curl_multi_init();
    if (!multi) raise(kNetworkError, "The calendar server " + origin + " cannot be reached: no transfer handle");
    // HTTP/2 where the server offers it: every request on one connection.
    // Otherwise a connection for each request in flight, kept between batches.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(kMostInFlight));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(kMostInFlight));
  }
  while (inFlightPool.size() < size_t(kMostInFlight)) {
    CURL* h = curl_easy_init();
    if (!h) break;
    inFlightPool.push_back(h);
  }
  if (inFlightPool.empty()) raise(kNetworkError, "The calendar server " + origin + " cannot be reached: no handle");

  std::vector<std::unique_ptr<Exchange>> slots(inFlightPool.size());
  std::exception_ptr failure;
  size_t next = 0, running = 0;
  auto fail = [&] {
    if (!failure) failure = std::current_exception();
  };
  // Whatever happens, no handle stays in the multi handle with an exchange gone.
  struct Detach {
    Impl& account;
    std::vector<std::unique_ptr<Exchange>>& slots;
    ~Detach() {
      for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]) curl_multi_remove_handle(account.multi, account.inFlightPool[i]);
    }
  } detach{*this, slots};
  while (running > 0 || (next < count && !failure)) {
    for (size_t s = 0; s < slots.size() && next < count && !failure; ++s) {
      if (slots[s]) continue;
      try {
        Request req = request(next);
        auto x = std::make_unique<Exchange>();
        x->body = std::move(req.body);
        x->index = next;
        prepare(inFlightPool[s], *x, req.method, req.href, req.headers);
        // Over TLS a connection may carry several (HTTP/2): wait for it rather
        // than open another. Plain http never does, so each request takes one.
        if (origin.rfind("https:", 0) == 0) curl_easy_setopt(inFlightPool[s], CURLOPT_PIPEWAIT, 1L);
        if (curl_multi_add_handle(multi, inFlightPool[s]) != CURLM_OK)
          raise(kNetworkError, "The calendar server " + origin + " cannot be reached: the request was not taken");
        slots[s] = std::move(x);
        ++next;
        ++running;
      } catch (...) {
        fail();
      }
    }
    int still = 0;
    if (curl_multi_perform(multi, &still) != CURLM_OK) {
      try {
        raise(kNetworkError, "The calendar server " + origin + " cannot be reached: the transfers failed");
      } catch (...) {
        fail();
      }
      break;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      // The slot of the handle: a pool of a few, looked through.
      const auto s = size_t(std::find(inFlightPool.begin(), inFlightPool.end(), m->easy_handle) - inFlightPool.begin());
      if (s == inFlightPool.size()) continue;
      const CURLcode rc = m->data.result;
      curl_multi_remove_handle(multi, m->easy_handle);
      std::unique_ptr<Exchange> x = std::move(slots[s]);
      --running;
      try {
        Response r = finish(inFlightPool[s], *x, rc, true);
        answer(x->index, r);
      } catch (...) {
        fail();
      }
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

Multistatus DavAccount::Impl::multistatus(const std::string& method, const std::string& href, const std::string& depth,
                                          const std::string& body) {
  Response r = request(method, href, body, {"Depth: " + depth, "Content-Type: application/xml; charset=utf-8"});
  if (r.status != 207)
    raise(kNetworkError, "The calendar server answered " + method + " on " + urlOf(href) + " with " + statusText(r));
  return parseMultistatus(r.body, urlOf(href));
}

DavAccount::DavAccount(DavConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
DavAccount::~DavAccount() = default;

std::string DavAccount::urlOf(const std::string& href) const { return impl_->urlOf(href); }

bool DavAccount::oneCalendar() {
  impl_->discover();
  return !impl_->pinned.empty();
}

std::vector<DavCalendar> DavAccount::calendars() {
  impl_->discover();
  const bool one = !impl_->pinned.empty();
  Multistatus m = impl_->multistatus(
      "PROPFIND", one ? impl_->pinned : impl_->home, one ? "0" : "1",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:displayname/>"
      "<D:resourcetype/></D:prop></D:propfind>");
  std::vector<DavCalendar> out;
  for (const DavResponse& r : m.responses) {
    if (!r.calendar) continue;
    std::string href = r.href.back() == '/' ? r.href : r.href + "/";
    if (one && href != impl_->pinned) continue;
    std::string name = r.displayName;
    if (name.empty()) {
      std::string trimmed = href.substr(0, href.size() - 1);
      name = trimmed.substr(trimmed.rfind('/') + 1);
    }
    out.push_back({href, name});
  }
  return out;
}

std::string DavAccount::makeCalendar(const std::string& name) {
  impl_->discover();
  if (!impl_->pinned.empty())
    raise(err::InvalidCall, "The address in caldav.conf names one calendar; no other can be made beside it");
  std::string slug;
  for (char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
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
  raise(kNetworkError, "The calendar server would not make the calendar \"" + name + "\"");
}

std::string DavAccount::markOf(const std::string& href) {
  Impl::Response r = impl_->request(
      "PROPFIND", href,
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>",
      {"Depth: 0", "Content-Type: application/xml; charset=utf-8"}, true);
  if (r.status == 404 || r.status == 410) return "absent";
  if (r.status != 207)
    raise(kNetworkError, "The calendar server answered PROPFIND on " + urlOf(href) + " with " + Impl::statusText(r));
  Multistatus m = parseMultistatus(r.body, urlOf(href));
  for (const DavResponse& d : m.responses)
    if (d.status == 404) return "absent";
  return m.responses.empty() ? "absent" : "etag:" + m.responses.front().etag;
}

namespace {

// MAPI_E_OBJECT_CHANGED, as the store raises it for a change that clashes.
constexpr long kObjectChanged = -2147221239;
// The bytes of new and changed items a collection holds for one batch at most.
constexpr size_t kMostHeldBytes = size_t(64) << 20;

// The resources of one calendar collection. Before each change the write
// pass's record hears of it, with the resource's state as last seen. Inside a
// pass the changes are held and sent together at the batch's end, several in
// flight (see kMostInFlight); a version given out for a change not yet made
// stands for the ETag the server answers with.
class RemoteFiles : public ItemFiles {
 public:
  RemoteFiles(std::shared_ptr<DavAccount::Impl> account, std::string href)
      : account_(std::move(account)), href_(std::move(href)) {}
  ~RemoteFiles() override {
    if (batch_.waiting()) platform::standins::makeHeldChangesQuietly();
  }
  RemoteFiles(const RemoteFiles&) = delete;
  RemoteFiles& operator=(const RemoteFiles&) = delete;

  std::vector<std::pair<std::string, std::string>> changes(bool& complete) override {
    if (!held_.empty()) {
      // An answer now would not show the changes held, which the store already
      // counts: the look waits for the batch (a fresh listing cannot).
      if (!token_.empty()) {
        complete = false;
        return {};
      }
      madeHeld();
    }
    complete = token_.empty();
    Multistatus m;
    try {
      m = account_->multistatus("REPORT", href_, "0",
                                "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:sync-collection xmlns:D=\"DAV:\">"
                                "<D:sync-token>" +
                                    text::markupEscaped(token_) +
                                    "</D:sync-token><D:sync-level>1</D:sync-level>"
                                    "<D:prop><D:getetag/></D:prop></D:sync-collection>");
    } catch (const AppError&) {
      if (token_.empty()) throw;
      // A token the server no longer knows: everything afresh.
      token_.clear();
      return changes(complete);
    }
    token_ = m.syncToken;
    std::vector<std::pair<std::string, std::string>> out;
    for (const DavResponse& r : m.responses) {
      std::string name = nameOf(r.href);
      if (name.empty()) continue;
      out.emplace_back(name, r.status == 404 ? std::string() : shownFor(name, r.etag));
    }
    return out;
  }

  std::map<std::string, StoredItem> read(const std::vector<std::string>& names) override {
    for (const std::string& name : names) madeHeld(name);
    std::map<std::string, StoredItem> out;
    for (size_t from = 0; from < names.size(); from += 200) {
      std::string body =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:calendar-multiget xmlns:D=\"DAV:\" "
          "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:getetag/><C:calendar-data/></D:prop>";
      for (size_t i = from; i < names.size() && i < from + 200; ++i)
        body += "<D:href>" + text::markupEscaped(href_ + names[i]) + "</D:href>";
      body += "</C:calendar-multiget>";
      for (const DavResponse& r : account_->multistatus("REPORT", href_, "1", body).responses) {
        if (r.status == 404 || r.calendarData.empty()) continue;
        // The same cap as a local item file's, so that what the store writes it reads back anywhere.
        if (r.calendarData.size() > size_t(kMostItemBytes)) {
          logNote("CalDAV", "passed over " + clipped(account_->urlOf(r.href), 120) + ": larger than " +
                                std::to_string(kMostItemBytes) + " bytes");
          continue;
        }
        const std::string name = nameOf(r.href);
        out[name] = StoredItem{r.calendarData, shownFor(name, r.etag)};
      }
    }
    return out;
  }

  std::string create(const std::string& name, const std::string& text, const std::string& entryID) override {
    madeHeld(name);
    const std::string shown = newShown();
    return hold({Kind::Create, name, text, {}, {}}, {where(name), "absent", entryID}, shown) ? shown : std::string();
  }

  std::string replace(const std::string& name, const std::string& text, const std::string& expected) override {
    madeHeld(name);
    const std::string etag = etagFor(name, expected);
    const std::string shown = newShown();
    return hold({Kind::Replace, name, text, etag, {}}, {where(name), "etag:" + etag, {}}, shown) ? shown
                                                                                                 : std::string();
  }

  bool remove(const std::string& name, const std::string& expected,
              const std::function<bool(const std::string& text)>& mayGo) override {
    madeHeld(name);
    const std::string etag = etagFor(name, expected);
    return hold({Kind::Remove, name, {}, etag, mayGo}, {where(name), "etag:" + etag, {}}, {});
  }

  std::string where(const std::string& name) const override { return account_->urlOf(href_ + name); }
  bool local() const override { return false; }

 private:
  enum class Kind { Create, Replace, Remove };
  struct HeldChange {
    Kind kind;
    std::string name, text, etag;                        // etag: the one a change or removal expects
    std::function<bool(const std::string& text)> mayGo;  // of a removal refused
    bool noted = false;                                  // the pass's record has a mark of its own for it
  };
  // A version this collection gave out, and the ETag it stands for (empty
  // while its change waits).
  struct Given {
    std::string shown, etag;
  };

  // The resource's name in this collection; empty for the collection itself or another's.
  std::string nameOf(const std::string& href) const {
    const std::string& path = href;
    if (path.size() <= href_.size() || path.compare(0, href_.size(), href_) != 0) return {};
    std::string name = path.substr(href_.size());
    // A dot segment would name the collection or its parent once the address is read.
    if (name == "." || name == "..") return {};
    return name.find('/') == std::string::npos ? name : std::string();
  }

  // Never an ETag, which is quoted.
  std::string newShown() { return "held:" + std::to_string(++given_); }
  // The version the store was given for name, where the server's ETag is the one our write left.
  std::string shownFor(const std::string& name, const std::string& etag) const {
    auto it = given_to_.find(name);
    return it != given_to_.end() && !etag.empty() && it->second.etag == etag ? it->second.shown : etag;
  }
  std::string etagFor(const std::string& name, const std::string& version) const {
    auto it = given_to_.find(name);
    return it != given_to_.end() && it->second.shown == version && !it->second.etag.empty() ? it->second.etag : version;
  }

  // Holds the change for the batch, or (outside a write pass) makes it at
  // once. False when it was made at once and the server refused it (412), as
  // a change made one at a time is refused.
  bool hold(HeldChange change, const platform::standins::Change& told, const std::string& shown) {
    const std::string name = change.name;
    // A change tried again after a refusal is marked again below.
    change.noted = platform::standins::watching() || refused_.count(name);
    heldBytes_ += change.text.size();
    held_.insert(name);
    pending_.push_back(std::move(change));
    if (shown.empty())
      given_to_.erase(name);
    else
      given_to_[name] = {shown, {}};
    current_ = &name;
    refusedNow_ = false;
    try {
      // Tried again after a refusal: the record judges it from the state it starts from.
      if (refused_.erase(name)) platform::standins::markAgain(told);
      batch_.hold(told);
    } catch (...) {
      current_ = nullptr;
      forget();
      throw;
    }
    current_ = nullptr;
    if (heldBytes_ >= kMostHeldBytes) madeHeld();
    return !refusedNow_;
  }

  // Sends the batch, several requests in flight; every change has its own
  // name, so any order will do.
  void makePending() {
    std::vector<HeldChange> batch;
    batch.swap(pending_);
    held_.clear();
    heldBytes_ = 0;
    std::vector<std::string> unversioned;
    std::vector<const HeldChange*> removesRefused;
    account_->inFlight(
        batch.size(),
        [&](size_t i) {
          const HeldChange& c = batch[i];
          if (c.kind == Kind::Remove)
            return DavAccount::Impl::Request{"DELETE", href_ + c.name, {}, {"If-Match: " + c.etag}};
          return DavAccount::Impl::Request{"PUT",
                                           href_ + c.name,
                                           c.text,
                                           {c.kind == Kind::Create ? "If-None-Match: *" : "If-Match: " + c.etag,
                                            "Content-Type: text/calendar; charset=utf-8"}};
        },
        [&](size_t i, DavAccount::Impl::Response& r) {
          const HeldChange& c = batch[i];
          if (r.status == 412) {
            given_to_.erase(c.name);
            // The record never takes a refused change for ours, though the
            // item changed since its mark; a change with no mark of its own
            // leaves alone the mark of the change before it. A removal
            // refused stands as one kept does: the item is another program's now.
            if (c.kind != Kind::Remove && c.noted) {
              platform::standins::markAgain({where(c.name), "refused", {}});
              refused_.insert(c.name);
            }
            // The change whose call is still under way hears of it as it would one at a time.
            if (current_ && *current_ == c.name) {
              refusedNow_ = true;
              return;
            }
            if (c.kind == Kind::Create)
              raise(kNetworkError, "The calendar server holds another program's item at " + where(c.name) +
                                       " (412); nothing was written there");
            if (c.kind == Kind::Replace)
              raise(kObjectChanged, "The item " + where(c.name) + " was changed by another program meanwhile (412)");
            removesRefused.push_back(&c);
            return;
          }
          if (c.kind == Kind::Remove) {
            if (r.status != 200 && r.status != 204 && r.status != 404 && r.status != 410)
              raise(kNetworkError,
                    "The calendar server would not delete " + where(c.name) + " " + DavAccount::Impl::statusText(r));
            return;
          }
          if (r.status != 201 && r.status != 204 && r.status != 200)
            raise(kNetworkError,
                  "The calendar server would not store " + where(c.name) + " " + DavAccount::Impl::statusText(r));
          if (r.etag.empty()) unversioned.push_back(c.name);
          auto it = given_to_.find(c.name);
          if (it != given_to_.end()) it->second.etag = r.etag.empty() ? "*" : r.etag;
        });
    // A server that gives no ETag for what it stored: they are asked for together.
    for (size_t from = 0; from < unversioned.size(); from += 200) {
      std::string body =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:calendar-multiget xmlns:D=\"DAV:\" "
          "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:getetag/></D:prop>";
      for (size_t i = from; i < unversioned.size() && i < from + 200; ++i)
        body += "<D:href>" + text::markupEscaped(href_ + unversioned[i]) + "</D:href>";
      body += "</C:calendar-multiget>";
      for (const DavResponse& r : account_->multistatus("REPORT", href_, "1", body).responses) {
        auto it = given_to_.find(nameOf(r.href));
        if (it != given_to_.end() && r.status != 404 && !r.etag.empty()) it->second.etag = r.etag;
      }
    }
    removeAgain(removesRefused);
  }

  // Removals another program's change refused: each item is read again and
  // goes all the same when its store says so (nothing but its stamps changed),
  // as a removal made at once does; otherwise it is kept with a note.
  void removeAgain(std::vector<const HeldChange*> refused) {
    for (int attempt = 0; !refused.empty(); ++attempt) {
      if (attempt >= 8) raise(kObjectChanged, "The item keeps changing under another program");
      std::vector<std::string> names;
      for (const HeldChange* c : refused) names.push_back(c->name);
      const std::map<std::string, StoredItem> now = read(names);
      std::vector<std::pair<const HeldChange*, std::string>> again;  // with the ETag each has now
      for (const HeldChange* c : refused) {
        auto it = now.find(c->name);
        if (it == now.end()) continue;  // gone meanwhile
        if (c->mayGo && c->mayGo(it->second.text))
          again.emplace_back(c, it->second.version);
        else
          logNote("Outlook", "kept " + where(c->name) + ": another program changed it since it was read");
      }
      refused.clear();
      account_->inFlight(
          again.size(),
          [&](size_t i) {
            return DavAccount::Impl::Request{
                "DELETE", href_ + again[i].first->name, {}, {"If-Match: " + again[i].second}};
          },
          [&](size_t i, DavAccount::Impl::Response& r) {
            if (r.status == 412) {
              refused.push_back(again[i].first);
              return;
            }
            if (r.status != 200 && r.status != 204 && r.status != 404 && r.status != 410)
              raise(kNetworkError, "The calendar server would not delete " + where(again[i].first->name) + " " +
                                       DavAccount::Impl::statusText(r));
          });
    }
  }

  void forget() noexcept {
    pending_.clear();
    held_.clear();
    heldBytes_ = 0;
  }

  // The changes held back are made before anything else touches name (any
  // name when empty).
  void madeHeld(const std::string& name = {}) {
    if (held_.empty() || (!name.empty() && !held_.count(name))) return;
    platform::standins::makeHeldChanges();
  }

  std::shared_ptr<DavAccount::Impl> account_;
  std::string href_;
  std::string token_;
  std::vector<HeldChange> pending_;
  std::set<std::string> held_;     // the names of pending_
  std::set<std::string> refused_;  // names whose change the server refused, until tried again
  size_t heldBytes_ = 0;
  std::map<std::string, Given> given_to_;
  uint64_t given_ = 0;
  const std::string* current_ = nullptr;  // the name whose change is being held, during hold
  bool refusedNow_ = false;
  // Last: gone before what its batch makes.
  platform::standins::HeldBatch batch_{[this] { makePending(); }, [this] { forget(); }};
};

}  // namespace

std::unique_ptr<ItemFiles> DavAccount::itemFiles(const std::string& href) {
  return std::make_unique<RemoteFiles>(impl_, href);
}

}  // namespace pellary::standins::outlook
