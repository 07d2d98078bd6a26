// The CalDAV account's listings: WebDAV multistatus answers read one node at
// a time, the calendars of the home, the mark of one item.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/errors.h"
#include "platform/text/markup.h"
#include "platform/text/trim.h"
#include "standins/outlook/caldav_account.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;

namespace {

constexpr long kNetworkError = kDavNetworkError;
constexpr const char* kDav = kDavNamespace;
constexpr const char* kCalDav = kCalDavNamespace;

std::string trim(std::string_view s) { return std::string(text::trimWhitespace(s)); }

}  // namespace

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
          // No answer declares entities (see declaresEntities): one used is a fault.
          bad_();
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

// Whether the answer has a document type with an internal subset: the only
// place entities are declared, and one entity used thousands of times costs
// thousands of times its size. No server needs one. Read over the prolog:
// the declaration, comments and processing instructions before the root.
bool declaresEntities(const std::string& body) {
  size_t at = 0;
  for (;;) {
    while (at < body.size() && body[at] != 0 && std::strchr(" \t\r\n", body[at])) ++at;
    if (body.compare(at, 3, "\xEF\xBB\xBF") == 0) {
      at += 3;
      continue;
    }
    if (body.compare(at, 2, "<?") == 0) {
      at = body.find("?>", at + 2);
      if (at == std::string::npos) return false;
      at += 2;
    } else if (body.compare(at, 4, "<!--") == 0) {
      at = body.find("-->", at + 4);
      if (at == std::string::npos) return false;
      at += 3;
    } else if (body.compare(at, 9, "<!DOCTYPE") == 0) {
      // Up to its end, quoted names passed over: a '[' opens the internal subset.
      char quote = 0;
      for (at += 9; at < body.size(); ++at) {
        const char c = body[at];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          return true;
        } else if (c == '>') {
          break;
        }
      }
      return false;
    } else {
      return false;
    }
  }
}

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
  // A NUL would cut the address short, a line break would end the request line.
  if (hrefHasControl(href)) {
    logNote("CalDAV", "passed over an address with control characters: " + clipped(href, 120));
    return false;
  }
  return true;
}

}  // namespace

Multistatus parseMultistatus(const std::string& body, const std::string& url) {
  auto bad = [&] { raise(kNetworkError, "The calendar server's answer from " + url + " is no WebDAV multistatus"); };
  if (declaresEntities(body)) bad();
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
      if (props.etag) d.etag = entityTagOf(*props.etag);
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

Multistatus DavAccount::Impl::multistatus(const std::string& method, const std::string& href, const std::string& depth,
                                          const std::string& body) {
  Response r = request(method, href, body, {"Depth: " + depth, "Content-Type: application/xml; charset=utf-8"});
  if (r.status != 207)
    raise(kNetworkError, "The calendar server answered " + method + " on " + urlOf(href) + " with " + statusText(r));
  return parseMultistatus(r.body, urlOf(href));
}

namespace {

// Whether the answer to a sync-collection report from the start says the
// server has no such report (rather than that the user may not look).
bool noSuchReport(const DavAccount::Impl::Response& r) {
  if (r.status == 400 || r.status == 405 || r.status == 415 || r.status == 501) return true;
  if (r.status != 403) return false;
  std::string body = r.body.substr(0, 64 * 1024);
  for (char& c : body) c = char(std::tolower(static_cast<unsigned char>(c)));
  return body.find("supported-report") != std::string::npos || body.find("reportnotsupported") != std::string::npos;
}

}  // namespace

Multistatus DavAccount::Impl::listing(const std::string& href, const std::string& token) {
  if (!noSyncReport) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:sync-collection xmlns:D=\"DAV:\">"
        "<D:sync-token>" +
        text::markupEscaped(token) +
        "</D:sync-token><D:sync-level>1</D:sync-level>"
        "<D:prop><D:getetag/></D:prop></D:sync-collection>";
    Response r =
        request("REPORT", href, body, {"Depth: 0", "Content-Type: application/xml; charset=utf-8"}, true, true);
    if (r.status == 207) {
      Multistatus m = parseMultistatus(r.body, urlOf(href));
      if (!m.syncToken.empty()) return m;
    } else if (!token.empty() || !noSuchReport(r)) {
      if (r.status == 403)
        raise(kDavNoAccess, "The calendar server refused access to " + urlOf(href) + " " + statusText(r));
      raise(kNetworkError, "The calendar server answered REPORT on " + urlOf(href) + " with " + statusText(r));
    }
    // Listing changes is no part of CalDAV itself: the whole calendar is
    // listed instead, and the report not asked for again.
    noSyncReport = true;
    logNote("CalDAV", "The calendar server " + origin + " has no sync-collection report " + statusText(r) +
                          "; its calendars are listed whole");
  }
  return multistatus("PROPFIND", href, "1",
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/>"
                     "</D:prop></D:propfind>");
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
    // The home holds the calendars; a server that calls it one too is not taken at its word.
    if (!one && href == impl_->home) continue;
    std::string name = r.displayName;
    if (name.empty()) {
      std::string trimmed = href.substr(0, href.size() - 1);
      name = trimmed.substr(trimmed.rfind('/') + 1);
    }
    out.push_back({href, name});
  }
  return out;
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

}  // namespace pellary::standins::outlook
