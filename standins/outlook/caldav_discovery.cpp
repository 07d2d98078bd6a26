// Where the user's calendars are, from whatever address the user pasted: the
// server's root, its /.well-known/caldav, the user's principal, the calendar
// home, or one calendar. The address leads to the calendar home through
// current-user-principal and its calendar-home-set, or the address's own
// calendar-home-set where no principal is named; a calendar collection below
// the home, or apart from it, is taken as the one calendar. Redirects are
// followed a few times, on the account's own origin only, so credentials go
// nowhere else.
#include <string>
#include <vector>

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

std::string withSlash(const std::string& path) { return path.empty() || path.back() != '/' ? path + "/" : path; }
bool samePath(const std::string& a, const std::string& b) { return withSlash(a) == withSlash(b); }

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
    // The user's principal first, then its calendar-home-set (RFC 6764): some
    // servers answer calendar-home-set on any folder with that folder.
    std::vector<std::string> homes;
    const bool askPrincipal = !self->principal.empty() && !samePath(self->principal, path);
    if (askPrincipal) {
      // A principal that cannot be looked at leaves what the address says of itself.
      const bool otherWay = self->calendar || !self->homeSet.empty();
      Response pr = request("PROPFIND", self->principal, kFindBody,
                            {"Depth: 0", "Content-Type: application/xml; charset=utf-8"}, true, otherWay);
      if (pr.status == 207) {
        Multistatus p = parseMultistatus(pr.body, urlOf(self->principal));
        if (const DavResponse* principal = about(p, self->principal)) homes = principal->homeSet;
      } else if (!otherWay) {
        raise(kDavNetworkError,
              "The calendar server answered PROPFIND on " + urlOf(self->principal) + " with " + statusText(pr));
      }
    }
    if (homes.empty()) homes = self->homeSet;
    // A calendar is the one calendar, unless it is the home or holds it: some
    // servers call every folder a calendar.
    const std::string selfPath = withSlash(self->href);
    if (self->calendar && (homes.empty() || withSlash(homes.front()).rfind(selfPath, 0) != 0)) {
      pinned = selfPath;
      discovered = true;
      return;
    }
    if (!homes.empty()) {
      home = homes.front();
    } else if (askPrincipal) {
      home = path;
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
