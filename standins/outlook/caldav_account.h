// Inside the CalDAV account: one kept connection for requests one at a time,
// a small pool (or one multiplexed HTTP/2 connection) for changes sent
// together, every request bounded in time and size, refusals and failures
// raised with what the user can do.
// Shared by the account's files by job: addresses and configuration
// (caldav_files.cpp), requests (caldav_requests.cpp), listings
// (caldav_listing.cpp), items (caldav_items.cpp) and the discovery of its
// calendars (caldav_discovery.cpp); nothing else includes it.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standins/outlook/caldav_files.h"

namespace pellary::standins::outlook {

// MAPI_E_NETWORK_ERROR and E_ACCESSDENIED, as Outlook raises them for a
// server it cannot reach and one that refuses the user.
inline constexpr long kDavNetworkError = -2147221227;
inline constexpr long kDavNoAccess = -2147024891;
inline constexpr const char* kDavNamespace = "DAV:";
inline constexpr const char* kCalDavNamespace = "urn:ietf:params:xml:ns:caldav";

struct DavAccount::Impl {
  DavConfig config;
  std::string origin;   // scheme://host:port, for the paths the server answers with
  std::string address;  // the configured path, canonical
  std::string home;     // the calendar home, once found
  std::string pinned;   // the one calendar the address names, when it names one
  bool discovered = false;
  // The logins tried: Basic and Digest until the server's challenge tells
  // which it takes, then that one alone (Basic then goes with the first request).
  long logins = long(CURLAUTH_BASIC | CURLAUTH_DIGEST);
  // The server answered that it has no sync-collection report: calendars are
  // listed whole from then on.
  bool noSyncReport = false;
  CURL* curl = nullptr;
  CURLM* multi = nullptr;           // for requests in flight together, made on first use
  std::vector<CURL*> inFlightPool;  // its easy handles, kept between batches
  bool multiplexes = false;         // the server answered over HTTP/2: requests share a connection
  // Whether the server keeps a connection after its answer, from its last
  // answer: unknown until one came.
  enum class Keeps { Unknown, Yes, No } keeps = Keeps::Unknown;

  struct Response {
    long status = 0;
    std::string body, etag, location;
    long retryAfter = -1;  // seconds, when the server said
    // The answer is to a request sent again after its connection was cut
    // before any answer: the first may have been made, its answer lost.
    bool repeated = false;
    bool closes = false;  // the server said it closes the connection after this answer
  };
  struct Request {
    std::string method, href, body;
    std::vector<std::string> headers;
  };
  // One request on its handle: what it sends and what it collects.
  struct Exchange;

  explicit Impl(DavConfig c);
  ~Impl();

  std::string urlOf(const std::string& href) const { return origin + href; }
  // One request on the kept connection. A 401, a 403 and a failure of the
  // server (5xx) are raised; so is 501 unless the caller takes it (a method
  // the server does not offer, as 404 and 405 are), and 403 unless the
  // caller takes that (a report refused for want of it, not of access).
  Response request(const std::string& method, const std::string& href, const std::string& body,
                   const std::vector<std::string>& headers, bool takesRefusal = false, bool takesForbidden = false);
  // Sends count requests (request(i) makes the i-th), at most kMostInFlight
  // at once, and gives each answer to answer(i, response) as it comes. The
  // first failure, of a request or raised by answer, sends nothing more; it
  // is raised once every request in flight has been answered or has failed.
  // A 412 and a 404 reach answer, as 501 does. A conditional PUT or DELETE
  // whose connection is cut before any answer is sent again on a new one, at
  // most twice; its answer says so (repeated).
  void inFlight(size_t count, const std::function<Request(size_t)>& request,
                const std::function<void(size_t, Response&)>& answer);
  Multistatus multistatus(const std::string& method, const std::string& href, const std::string& depth,
                          const std::string& body);
  // The resources of the calendar at href with their ETags: what changed
  // since token by the sync-collection report, or all of them (token empty)
  // by that report or, where the server has none, by a PROPFIND of depth 1
  // (the answer then has no sync token).
  Multistatus listing(const std::string& href, const std::string& token);
  // Finds the home or the one calendar (once).
  void discover();
  // Sets handle up for one request; its answer is read by finish.
  void prepare(CURL* handle, Exchange& x, const std::string& method, const std::string& href,
               const std::vector<std::string>& headers);
  // The answer of a request done with rc, or the failure raised.
  Response finish(CURL* handle, Exchange& x, CURLcode rc, bool takesRefusal);
  // "(status)" or "(status: the server's reason)".
  static std::string statusText(const Response& r);
};

}  // namespace pellary::standins::outlook
