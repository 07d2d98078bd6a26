// A calendar folder's items as the resources of a CalDAV collection: the
// account's configuration, its addresses, its multistatus answers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standins/outlook/item_files.h"

namespace pellary::standins::outlook {

// The stand-in's CalDAV configuration, from "caldav.conf" in its folder:
//   url = https://dav.example.org/        (the server, its /.well-known/caldav,
//                                          the principal, the calendar home or one calendar)
//   user = me
//   password = ...        (else from ~/.netrc)
//   timeout = 30          (seconds any one request may take)
//   cafile = /path/cert.pem   (a certificate to trust besides the system's own)
struct DavConfig {
  std::string url, user, password;
  long timeoutSeconds = 30;
  std::string caFile;
};
// The configuration in folder; empty when there is none. A file that names
// no URL, or plain http to anything but this machine, raises. A user name
// and password written inside the URL are taken out of it, so that no
// message ever shows them.
std::optional<DavConfig> readDavConfig(const std::filesystem::path& folder);

// One spelling of a path for all the spellings servers use: an escape of a
// character that needs none is decoded ("%40" is "@"), the escapes that stay
// are in upper case, and a character that needs one gets one. Hrefs are
// compared, kept and sent in this spelling.
std::string canonicalHref(std::string_view href);
// Whether a canonical href holds a control character (%00-%1F, %7F), written
// or escaped: such an href names nothing a request may go to.
bool hrefHasControl(std::string_view href);
// Whether a canonical name is one resource directly inside a collection: not
// empty, no dot segment, no slash written or escaped, no control character.
bool oneSegment(std::string_view name);
// Whether an ETag is an entity tag an If-Match may carry: W/ at most, then a
// quoted tag of visible characters (or bytes past ASCII), nothing else.
bool validEntityTag(std::string_view etag);
// An ETag as the server meant it: a tag sent without its quotes (some servers
// send theirs bare) that is plainly one token, with no quote, comma, space or
// control character and no W/, in quotes; anything else as it came.
std::string entityTagOf(std::string_view etag);
// An address as a message shows it: everything between the scheme and the
// last '@' left out, so that no part of a password written in it shows, even
// when the address cannot be read.
std::string shownAddress(std::string_view url);

// The reason a server gave in the body of a refusal, as plain text: tags and
// control characters gone, white space folded, at most most bytes.
std::string serverReason(std::string_view body, size_t most = 200);

// An address as the library reads it, however it is spelt: scheme and host
// in lower case, the port always given (the scheme's own when none is
// written), the path ("/" when none).
struct UrlParts {
  bool valid = false;
  std::string scheme, host, port, path;
  std::string origin() const;  // scheme://host:port
  bool sameOrigin(const UrlParts& other) const;
};
UrlParts urlParts(const std::string& url);
// "This machine": localhost, 127.0.0.0/8 or ::1, decided on the parsed host.
bool isLoopbackHost(const std::string& host);

// The largest answer a CalDAV request takes in.
inline constexpr long long kMostDavAnswerBytes = 64ll << 20;
// The most responses and home-set hrefs one answer may list: an answer of
// tiny responses would otherwise hold far more than its bytes.
inline constexpr long kMostDavResponses = 250000;
// The most requests of a write pass in flight at once: what a server's round
// trip costs is paid once per this many changes, not once per change.
inline constexpr int kMostInFlight = 8;

// One WebDAV multistatus answer: its responses, each href a path on the
// origin of url (an href on another origin, or no path, is passed over with a
// note), and the sync token. Raises when the body is no multistatus.
struct DavResponse {
  std::string href;  // canonical
  int status = 200;  // of the resource; 404 when it is gone
  std::string etag, displayName, calendarData;
  bool calendar = false;
  // Where the user's calendars are found: canonical paths on the same origin.
  std::string principal;
  std::vector<std::string> homeSet;
};
struct Multistatus {
  std::vector<DavResponse> responses;
  std::string syncToken;
};
Multistatus parseMultistatus(const std::string& body, const std::string& url);

struct DavCalendar {
  std::string href;  // the collection's path on the server, with its closing slash
  std::string name;  // its display name
};

// The account of a configuration. The address is followed to the user's
// calendars on first use: the calendar home named by the user's principal
// (current-user-principal first, then its calendar-home-set), else by the
// resource itself or by /.well-known/caldav, or else the address itself; a
// calendar collection that is neither the home nor above it is the one
// calendar (nothing is made inside it). Redirects are followed only on the
// account's own origin.
class DavAccount {
 public:
  explicit DavAccount(DavConfig config);
  ~DavAccount();
  DavAccount(const DavAccount&) = delete;
  DavAccount& operator=(const DavAccount&) = delete;
  // The calendar collections of the home, or the one calendar the address names.
  std::vector<DavCalendar> calendars();
  // Whether the address names one calendar (nothing can be added beside it).
  bool oneCalendar();
  // Makes a calendar collection under the home; its href.
  std::string makeCalendar(const std::string& name);
  // The resources of the calendar at href, spelt as calendars() and makeCalendar() give it.
  std::unique_ptr<ItemFiles> itemFiles(const std::string& href);
  // The address of a resource (an href of this account) without credentials.
  std::string urlOf(const std::string& href) const;
  // A resource's state as a write pass's record notes it: "absent", or "etag:" and its ETag.
  std::string markOf(const std::string& href);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pellary::standins::outlook
