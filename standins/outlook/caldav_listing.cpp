// The CalDAV account's listings: WebDAV multistatus answers read as they are
// parsed, the calendars of the home, the mark of one item.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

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

// What an element of the answer is to the listing, told by its own name and
// its parent's part. An element that is none of these (or lies inside a value)
// is passed over.
enum class Part : uint8_t {
  Other,
  Multistatus,
  SyncToken,
  Response,
  Href,
  Status,
  Propstat,
  PropstatStatus,
  Prop,
  Etag,
  DisplayName,
  CalendarData,
  Principal,
  PrincipalHref,
  HomeSet,
  HomeSetHref,
  ResourceType,
};

// The parts whose text is their value.
bool hasValue(Part p) {
  switch (p) {
    case Part::SyncToken:
    case Part::Href:
    case Part::Status:
    case Part::PropstatStatus:
    case Part::Etag:
    case Part::DisplayName:
    case Part::CalendarData:
    case Part::PrincipalHref:
    case Part::HomeSetHref: return true;
    default: return false;
  }
}

bool named(const xmlChar* uri, const xmlChar* name, const char* ns, const char* want) {
  return uri && std::strcmp(reinterpret_cast<const char*>(uri), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(name), want) == 0;
}

// The part of an element named (uri, name) whose parent is the part given.
Part partOf(Part parent, const xmlChar* uri, const xmlChar* name) {
  auto dav = [&](const char* want) { return named(uri, name, kDav, want); };
  auto calDav = [&](const char* want) { return named(uri, name, kCalDav, want); };
  switch (parent) {
    case Part::Multistatus:
      if (dav("sync-token")) return Part::SyncToken;
      if (dav("response")) return Part::Response;
      break;
    case Part::Response:
      if (dav("href")) return Part::Href;
      if (dav("status")) return Part::Status;
      if (dav("propstat")) return Part::Propstat;
      break;
    case Part::Propstat:
      if (dav("status")) return Part::PropstatStatus;
      if (dav("prop")) return Part::Prop;
      break;
    case Part::Prop:
      if (dav("getetag")) return Part::Etag;
      if (dav("displayname")) return Part::DisplayName;
      if (calDav("calendar-data")) return Part::CalendarData;
      if (dav("current-user-principal")) return Part::Principal;
      if (calDav("calendar-home-set")) return Part::HomeSet;
      if (dav("resourcetype")) return Part::ResourceType;
      break;
    case Part::Principal:
      if (dav("href")) return Part::PrincipalHref;
      break;
    case Part::HomeSet:
      if (dav("href")) return Part::HomeSetHref;
      break;
    default: break;
  }
  return Part::Other;
}

// An answer read as libxml2 parses it, one event at a time: no node is built,
// and only the parts of the open elements and the value at hand are held, so
// an answer of millions of small elements costs no more than its largest
// value and its time is the parser's own.
class AnswerReader {
 public:
  enum class Fault { None, NotMultistatus, TooManyResources, Unsound };

  // The properties of one propstat: they count only once its status says
  // 200, which may come after them.
  struct Props {
    std::optional<std::string> etag, displayName, calendarData, principal;
    std::vector<std::string> homeSet;
    bool calendar = false;
  };

  explicit AnswerReader(long mostResources) : mostResources_(mostResources) {}

  // Reads the whole answer: Fault::None when it is a sound multistatus.
  Fault read(const std::string& body) {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &AnswerReader::start;
    sax.endElementNs = &AnswerReader::end;
    sax.characters = &AnswerReader::text;
    sax.ignorableWhitespace = &AnswerReader::text;
    sax.cdataBlock = &AnswerReader::cdata;
    sax.reference = &AnswerReader::entity;
    sax.serror = [](void*, xmlErrorPtr) {};
    // No getEntity, entityDecl or externalSubset: no entity is ever looked up, declared or loaded.
    // Fed in pieces, the parser holds one piece of the answer at a time, never a copy of all of it.
    constexpr size_t kPiece = 64 * 1024;
    const size_t first = std::min<size_t>(body.size(), 4);  // enough to tell the encoding by
    ctxt_ = xmlCreatePushParserCtxt(&sax, this, body.data(), int(first), "answer.xml");
    if (!ctxt_) return Fault::Unsound;
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    for (size_t at = first;;) {
      const size_t n = std::min(kPiece, body.size() - at);
      const bool last = at + n == body.size();
      xmlParseChunk(ctxt_, body.data() + at, int(n), last ? 1 : 0);
      at += n;
      if (last || fault_ != Fault::None || ctxt_->wellFormed != 1) break;
    }
    const bool wellFormed = ctxt_->wellFormed == 1;
    xmlFreeParserCtxt(ctxt_);
    ctxt_ = nullptr;
    if (fault_ != Fault::None) return fault_;
    if (!wellFormed || !rooted_) return Fault::Unsound;
    return Fault::None;
  }

  std::string syncToken;
  std::vector<DavResponse> responses;  // in the answer's order, as written

 private:
  static AnswerReader& of(void* ctx) { return *static_cast<AnswerReader*>(ctx); }

  static void start(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int, int,
                    const xmlChar**) {
    AnswerReader& a = of(ctx);
    if (a.fault_ != Fault::None) return;
    Part part = Part::Other;
    if (!a.rooted_) {
      a.rooted_ = true;
      if (!named(uri, name, kDav, "multistatus")) return a.stop(Fault::NotMultistatus);
      part = Part::Multistatus;
    } else if (a.valueDepth_ == 0 && !a.open_.empty()) {
      part = partOf(a.open_.back(), uri, name);
    }
    a.open_.push_back(part);
    // Nested deeper than libxml2 would build a tree of, no answer is sound.
    if (a.open_.size() > xmlParserMaxDepth) return a.stop(Fault::Unsound);
    switch (part) {
      case Part::Response:
        if (!a.count()) return;
        a.response_ = DavResponse();
        break;
      case Part::HomeSetHref:
        if (!a.count()) return;
        break;
      case Part::Propstat:
        a.status_ = 0;
        a.props_ = Props();
        break;
      case Part::Other:
        if (a.open_.size() >= 2 && a.open_[a.open_.size() - 2] == Part::ResourceType &&
            named(uri, name, kCalDav, "calendar"))
          a.props_.calendar = true;
        break;
      default: break;
    }
    if (hasValue(part)) {
      a.valueDepth_ = a.open_.size();
      a.value_.clear();
      a.afterCR_ = false;
    }
  }

  static void end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    AnswerReader& a = of(ctx);
    if (a.fault_ != Fault::None || a.open_.empty()) return;
    const Part part = a.open_.back();
    if (a.valueDepth_ == a.open_.size()) {
      a.valueDepth_ = 0;
      a.take(part);
    }
    a.open_.pop_back();
    if (part == Part::Propstat && a.status_ == 200) {
      DavResponse& d = a.response_;
      Props& props = a.props_;
      if (props.etag) d.etag = entityTagOf(*props.etag);
      if (props.displayName) d.displayName = std::move(*props.displayName);
      if (props.calendarData) d.calendarData = std::move(*props.calendarData);
      if (props.principal) d.principal = std::move(*props.principal);
      for (std::string& h : props.homeSet) d.homeSet.push_back(std::move(h));
      d.calendar = d.calendar || props.calendar;
    }
    if (part == Part::Response) a.responses.push_back(std::move(a.response_));
  }

  static void text(void* ctx, const xmlChar* chars, int len) {
    AnswerReader& a = of(ctx);
    if (a.valueDepth_ == 0) return;
    a.value_.append(reinterpret_cast<const char*>(chars), size_t(len));
    a.afterCR_ = false;
  }

  // A CDATA section may keep its line ends as sent; XML reads each as LF.
  static void cdata(void* ctx, const xmlChar* chars, int len) {
    AnswerReader& a = of(ctx);
    if (a.valueDepth_ == 0) return;
    for (const char c : std::string_view(reinterpret_cast<const char*>(chars), size_t(len))) {
      if (c == '\n' && a.afterCR_) {
        a.afterCR_ = false;
        continue;
      }
      a.afterCR_ = c == '\r';
      a.value_ += a.afterCR_ ? '\n' : c;
    }
  }

  // An entity left unexpanded: no answer declares one (see declaresEntities),
  // so one used in a value is a fault.
  static void entity(void* ctx, const xmlChar*) {
    AnswerReader& a = of(ctx);
    if (a.valueDepth_ != 0) a.stop(Fault::Unsound);
  }

  void stop(Fault f) {
    if (fault_ == Fault::None) fault_ = f;
    xmlStopParser(ctxt_);
  }

  bool count() {
    if (++listed_ <= mostResources_) return true;
    stop(Fault::TooManyResources);
    return false;
  }

  void take(Part part) {
    switch (part) {
      case Part::SyncToken: syncToken = trim(value_); break;
      case Part::Href: response_.href = trim(value_); break;
      case Part::Status: response_.status = statusOf(trim(value_)); break;
      case Part::PropstatStatus: status_ = statusOf(trim(value_)); break;
      case Part::Etag: props_.etag = trim(value_); break;
      case Part::DisplayName: props_.displayName = trim(value_); break;
      case Part::CalendarData: props_.calendarData = std::move(value_); break;
      case Part::PrincipalHref: props_.principal = trim(value_); break;
      case Part::HomeSetHref: props_.homeSet.push_back(trim(value_)); break;
      default: break;
    }
    value_.clear();
  }

  static int statusOf(const std::string& line) {  // "HTTP/1.1 404 Not Found"
    size_t sp = line.find(' ');
    return sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
  }

  xmlParserCtxtPtr ctxt_ = nullptr;
  const long mostResources_;
  long listed_ = 0;
  Fault fault_ = Fault::None;
  bool rooted_ = false;     // the root element has begun
  std::vector<Part> open_;  // the open elements, outermost first
  size_t valueDepth_ = 0;   // the depth of the element whose value is read; 0 when none
  std::string value_;       // its text so far
  bool afterCR_ = false;    // the value's last character was a CR of a CDATA section
  int status_ = 0;          // of the propstat at hand
  Props props_;             // of the propstat at hand
  DavResponse response_;    // the response at hand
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
  // The whole answer, to its end, must be sound before any of it counts.
  AnswerReader in(kMostDavResponses);
  switch (in.read(body)) {
    case AnswerReader::Fault::None: break;
    case AnswerReader::Fault::TooManyResources:
      raise(kNetworkError, "The calendar server's answer from " + url + " lists more than " +
                               std::to_string(kMostDavResponses) + " resources");
    default: bad();
  }
  Multistatus out;
  out.syncToken = std::move(in.syncToken);
  std::vector<DavResponse>& read = in.responses;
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
