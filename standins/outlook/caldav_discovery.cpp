// Where the user's calendars are, from whatever address the user pasted: the
// server's root, its /.well-known/caldav, the user's principal, the calendar
// home, or one calendar. A calendar collection is taken as the one calendar;
// anything else leads to the calendar home by calendar-home-set, directly or
// through current-user-principal. Redirects are followed a few times, on the
// account's own origin only, so credentials go nowhere else.
#include <string>

#include "platform/errors.h"
#include "standins/outlook/caldav_account.h"

namespace pellary::standins::outlook {

namespace {

constexpr const char* kFindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\" "
    "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:resourcetype/><D:current-user-principal/>"
    "<C:calendar-home-set/></D:prop></D:propfind>";
constexpr int kMostHops = 5;

bool redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The response about path itself in an answer; the first when none names it.
const DavResponse* about(const Multistatus& m, const std::string& path) {
  for (const DavResponse& r : m.responses) {
    if (r.href == path) return &r;
    if (r.href + "/" == path || r.href == path + "/") return &r;
  }
  return m.responses.empty() ? nullptr : &m.responses.front();
}

}  // namespace

void DavAccount::Impl::discover() {
  if (discovered) return;
  const std::string given = urlOf(address);
  std::string path = address;
  bool triedWellKnown = false;
  auto nothingThere = [&](const Response& r) {
    raise(kDavNetworkError, "The calendar server found no calendars at " + given + " " + statusText(r) +
                                ". In caldav.conf give the address of the server, of your calendar home or of "
                                "one of your calendars.");
  };
  for (int hop = 0; hop < kMostHops; ++hop) {
    Response r =
        request("PROPFIND", path, kFindBody, {"Depth: 0", "Content-Type: application/xml; charset=utf-8"}, true);
    if (redirect(r.status) && !r.location.empty()) {
      // A relative Location is a path on this origin; an absolute one must stay on it.
      UrlParts to = urlParts(r.location.find("://") == std::string::npos ? origin + r.location : r.location);
      if (!to.sameOrigin(urlParts(origin + "/")))
        raise(kDavNetworkError, "The calendar server sent " + given + " on to another server (" +
                                    clipped(r.location, 120) + "); give that address in caldav.conf");
      path = canonicalHref(to.path);
      continue;
    }
    if (r.status != 207) {
      // The root of many servers answers nothing useful: the well-known address leads on.
      if (!triedWellKnown) {
        triedWellKnown = true;
        path = "/.well-known/caldav";
        continue;
      }
      nothingThere(r);
    }
    Multistatus m = parseMultistatus(r.body, urlOf(path));
    const DavResponse* self = about(m, path);
    if (!self) nothingThere(r);
    if (self->calendar) {
      pinned = self->href.back() == '/' ? self->href : self->href + "/";
      discovered = true;
      return;
    }
    if (!self->homeSet.empty()) {
      home = self->homeSet.front();
    } else if (!self->principal.empty() && self->principal != path) {
      Multistatus p = multistatus("PROPFIND", self->principal, "0", kFindBody);
      const DavResponse* principal = about(p, self->principal);
      home = principal && !principal->homeSet.empty() ? principal->homeSet.front() : path;
    } else if (path == "/" && !triedWellKnown) {
      triedWellKnown = true;
      path = "/.well-known/caldav";
      continue;
    } else {
      home = path;
    }
    if (home.empty() || home.back() != '/') home += '/';
    discovered = true;
    return;
  }
  raise(kDavNetworkError, "The calendar server sent " + given + " on too many times");
}

}  // namespace pellary::standins::outlook
