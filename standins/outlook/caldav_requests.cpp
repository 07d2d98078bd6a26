// The CalDAV account's requests: one kept connection for requests one at a
// time, a pool (or one multiplexed connection) for changes sent together,
// every answer bounded in size and time, every refusal and failure raised
// with what the user can do.
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/errors.h"
#include "platform/net/exchange_rules.h"
#include "platform/text/trim.h"
#include "standins/outlook/caldav_account.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;

namespace {

constexpr long kNetworkError = kDavNetworkError;
constexpr long kNoAccess = kDavNoAccess;
// The most requests in flight at once on a server that closes each
// connection after its answer: each is a connection waiting in the server's
// listen queue, and a small server's queue holds 5 or so; one more is
// dropped and its handshake sent again a second later. Such a server takes
// no more from more connections (many serve one at a time).
constexpr size_t kMostOnClosingServer = 4;

std::string trim(std::string_view s) { return std::string(text::trimWhitespace(s)); }

}  // namespace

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

// A login the server asks for again and again ends after this many of its
// answers (401) to one request: one without a login, one with a stale nonce,
// and a few to spare.
constexpr int kMostChallenges = 4;
// The header lines of one login answer: a challenge or two, a few lines besides.
constexpr size_t kMostLoginHeaderBytes = 64 * 1024;
constexpr size_t kMostLoginHeaderLines = 100;

// The headers the account reads: ETag, Location, Retry-After and Connection;
// and the login answers (401) of the exchange, counted and bounded.
struct Headers {
  std::string* etag;
  std::string* location;
  long* retryAfter;
  net::HeaderCount lines;
  bool* closes;
  long status = 0;      // of the answer whose header lines come
  bool inHead = false;  // its header lines are not all in
  size_t headBytes = 0, headLines = 0;
  int challenges = 0;
  bool tooManyChallenges = false, loginUnread = false;
};
size_t header(char* data, size_t size, size_t n, void* to) {
  auto* h = static_cast<Headers*>(to);
  // Trailer lines come this way too: counted with the headers, never kept past the cap.
  if (!h->lines.take(size * n)) return 0;
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // The status line of another answer: a redirect's, a login's, or the last.
    const size_t sp = line.find(' ');
    h->status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
    h->inHead = true;
    h->headBytes = h->headLines = 0;
    if (h->status == 401 && ++h->challenges > kMostChallenges) {
      h->tooManyChallenges = true;
      return 0;
    }
  } else if (line == "\r\n" || line == "\n") {
    h->inHead = false;
  }
  if (h->inHead && h->status == 401) {
    h->headBytes += line.size();
    if (++h->headLines > kMostLoginHeaderLines || h->headBytes > kMostLoginHeaderBytes) {
      h->loginUnread = true;
      return 0;
    }
  }
  // A header line past this is none the account reads.
  if (line.size() > 8192) return size * n;
  if (line.size() > 5 && strncasecmp(line.c_str(), "ETag:", 5) == 0) *h->etag = entityTagOf(trim(line.substr(5)));
  if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) *h->location = trim(line.substr(9));
  if (line.size() > 12 && strncasecmp(line.c_str(), "Retry-After:", 12) == 0) {
    // Seconds only; a date says no more than "later".
    const std::string v = trim(line.substr(12));
    if (!v.empty() && v.size() <= 6 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      *h->retryAfter = std::atol(v.c_str());
  }
  if (line.size() > 11 && strncasecmp(line.c_str(), "Connection:", 11) == 0 &&
      strcasestr(line.c_str() + 11, "close") != nullptr)
    *h->closes = true;
  return size * n;
}

}  // namespace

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

namespace {

// What a status the server may give without words means to the user.
std::string plainWords(long status) {
  switch (status) {
    case 413: return "the server takes no item this large";
    case 423: return "the item is locked on the server; try again later";
    case 507: return "the account on the server is full";
    default: return {};
  }
}

// Whether the connection ended before a byte of the answer: the request may
// or may not have reached the server.
bool cutBeforeAnswer(CURL* handle, CURLcode rc) {
  if (rc != CURLE_RECV_ERROR && rc != CURLE_SEND_ERROR && rc != CURLE_GOT_NOTHING) return false;
  long headerBytes = 0;
  return curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes) == CURLE_OK && headerBytes == 0;
}

// Whether a request does nothing more when it comes twice: a PUT or DELETE
// the server makes only while the item is as last seen (or absent).
bool safeToRepeat(const DavAccount::Impl::Request& req) {
  if (req.method != "PUT" && req.method != "DELETE") return false;
  return std::any_of(req.headers.begin(), req.headers.end(), [&](const std::string& h) {
    return strncasecmp(h.c_str(), "If-Match:", 9) == 0 ||
           (req.method == "PUT" && strncasecmp(h.c_str(), "If-None-Match:", 14) == 0 &&
            text::trimWhitespace(std::string_view(h).substr(14)) == "*");
  });
}

// Whether text may go into a request's line or header: no control character
// a server would read as the end of one.
bool fitsOneLine(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

std::string DavAccount::Impl::statusText(const Response& r) {
  const std::string reason = serverReason(r.body);
  const std::string words = plainWords(r.status);
  return "(" + std::to_string(r.status) + (reason.empty() ? "" : ": " + reason) + ")" +
         (words.empty() ? "" : ": " + words);
}

struct DavAccount::Impl::Exchange {
  Response r;
  std::string url, target, body;
  curl_slist* list = nullptr;
  Collected collected{&r.body};
  Headers seen{&r.etag, &r.location, &r.retryAfter, {}, &r.closes};
  size_t index = 0;             // of the request among those in flight
  Request sent;                 // as asked for, to be sent again
  int repeats = 0;              // times sent again after a cut
  bool takesForbidden = false;  // a 403 reaches the caller
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { curl_slist_free_all(list); }
};

void DavAccount::Impl::prepare(CURL* handle, Exchange& x, const std::string& method, const std::string& href,
                               const std::vector<std::string>& headers) {
  x.url = urlOf(href);
  // Nothing from outside ends a line early: an ETag or an href with a line
  // break in it would carry a header, or a request, of the server's making.
  if (!fitsOneLine(x.url))
    raise(kNetworkError, "The calendar server named an address with control characters; nothing was sent there");
  for (const std::string& h : headers)
    if (!fitsOneLine(h))
      raise(kNetworkError, "The calendar server gave a value with control characters for a request to " +
                               clipped(x.url, 120) + "; nothing was sent");
  // No curl_easy_reset: it would forget a Digest login's nonce, and every
  // request would wait for a challenge of its own. Every option that differs
  // from one request to the next is set below.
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
  // The login the server asks for: with both allowed, the first request goes
  // without and the server's challenge picks; the body goes again with the login.
  curl_easy_setopt(handle, CURLOPT_HTTPAUTH, logins);
  if (!config.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, config.caFile.c_str());
  if (!config.password.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, config.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, config.password.c_str());
  } else {
    curl_easy_setopt(handle, CURLOPT_NETRC, long(CURL_NETRC_OPTIONAL));
  }
  if (method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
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
  const auto refusedLogin = [&] {
    raise(kNoAccess, "The calendar server " + origin +
                         " refused the user name or password (401); check the user in "
                         "caldav.conf and the password there or in ~/.netrc");
  };
  if (x.seen.tooManyChallenges) refusedLogin();
  // A login answer cut short by its bound, or by the library's own bound on a
  // header line (which it refuses before this program sees it).
  if (x.seen.loginUnread || (rc != CURLE_OK && rc != CURLE_OPERATION_TIMEDOUT && x.seen.inHead && x.seen.status == 401))
    raise(kNoAccess, "The calendar server " + origin +
                         " asks for a login (401) with an answer that could not be read (header lines past " +
                         std::to_string(kMostLoginHeaderBytes) + " bytes or " + std::to_string(kMostLoginHeaderLines) +
                         " lines, or cut short)");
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
  if (cutBeforeAnswer(handle, rc))
    raise(kNetworkError, "The connection to the calendar server " + origin + " was cut before it answered " +
                             clipped(url, 120) + ": " + curl_easy_strerror(rc));
  if (rc != CURLE_OK)
    raise(kNetworkError, "The calendar server " + origin + " cannot be reached: " + curl_easy_strerror(rc));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &r.status);
  // What the server does with a connection after a sound answer: the pool
  // opens its connections by it (see inFlight). A kept connection closed at
  // last (after so many requests, as Apache does) says nothing new.
  long version = 0, opened = 0;
  if (r.status < 400 && curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
      curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
    if (!r.closes && version != long(CURL_HTTP_VERSION_1_0))
      keeps = Keeps::Yes;
    else if (opened > 0)
      keeps = Keeps::No;
  }
  // Once the server has said which login it takes, only that one is tried:
  // Basic then needs no round of its own, Digest always answers a challenge.
  long offered = 0;
  if (logins == long(CURLAUTH_BASIC | CURLAUTH_DIGEST) &&
      curl_easy_getinfo(handle, CURLINFO_HTTPAUTH_AVAIL, &offered) == CURLE_OK && r.status != 401) {
    if (offered & long(CURLAUTH_DIGEST))
      logins = long(CURLAUTH_DIGEST);
    else if (offered & long(CURLAUTH_BASIC))
      logins = long(CURLAUTH_BASIC);
  }
  if (r.status == 401) refusedLogin();
  if (r.status == 403 && !x.takesForbidden)
    raise(kNoAccess, "The calendar server refused access to " + url + " " + statusText(r));
  if (r.status == 507)
    raise(kNetworkError, "The calendar server has no room left for " + url +
                             ": the account on the server is full (507). Make room there, or ask the server's "
                             "keeper for more, and run again.");
  if (r.status == 429 || r.status == 503) {
    const std::string wait = r.retryAfter >= 0 ? " and asks to wait " + std::to_string(r.retryAfter) + " seconds" : "";
    raise(kNetworkError,
          "The calendar server " + origin + " is busy (" + std::to_string(r.status) + ")" + wait + "; run again later");
  }
  if (r.status >= 500 && !(takesRefusal && r.status == 501))
    raise(kNetworkError, "The calendar server failed on " + url + " " + statusText(r));
  return std::move(r);
}

DavAccount::Impl::Response DavAccount::Impl::request(const std::string& method, const std::string& href,
                                                     const std::string& body, const std::vector<std::string>& headers,
                                                     bool takesRefusal, bool takesForbidden) {
  Exchange x;
  x.body = body;
  x.takesForbidden = takesForbidden;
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
  // Sends x on the handle of slot s; a repeat on a connection of its own.
  const auto start = [&](size_t s, std::unique_ptr<Exchange> x) {
    const Request& req = x->sent;
    x->body = req.body;
    prepare(inFlightPool[s], *x, req.method, req.href, req.headers);
    curl_easy_setopt(inFlightPool[s], CURLOPT_FRESH_CONNECT, x->repeats > 0 ? 1L : 0L);
    // Once the server is known to take several requests on one connection
    // (HTTP/2), a request waits for a connection under way rather than
    // open another. Until then connections open at once: waiting to learn
    // it would hold back every request behind the first handshake.
    if (multiplexes) curl_easy_setopt(inFlightPool[s], CURLOPT_PIPEWAIT, 1L);
    if (curl_multi_add_handle(multi, inFlightPool[s]) != CURLM_OK)
      raise(kNetworkError, "The calendar server " + origin + " cannot be reached: the request was not taken");
    slots[s] = std::move(x);
    ++running;
  };
  while (running > 0 || (next < count && !failure)) {
    // Until the server has answered once, one connection: a small server's
    // listen queue would drop some of 8 opened at once. Then as many as the
    // server takes.
    const size_t most = keeps == Keeps::Unknown ? 1 : keeps == Keeps::No ? kMostOnClosingServer : slots.size();
    for (size_t s = 0; s < slots.size() && next < count && !failure && running < most; ++s) {
      if (slots[s]) continue;
      try {
        auto x = std::make_unique<Exchange>();
        x->sent = request(next);
        x->index = next;
        start(s, std::move(x));
        ++next;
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
    bool freed = false;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      // The slot of the handle: a pool of a few, looked through.
      const auto s = size_t(std::find(inFlightPool.begin(), inFlightPool.end(), m->easy_handle) - inFlightPool.begin());
      if (s == inFlightPool.size()) continue;
      const CURLcode rc = m->data.result;
      long version = 0;
      if (rc == CURLE_OK && curl_easy_getinfo(m->easy_handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
          version >= CURL_HTTP_VERSION_2_0)
        multiplexes = true;
      curl_multi_remove_handle(multi, m->easy_handle);
      std::unique_ptr<Exchange> x = std::move(slots[s]);
      --running;
      freed = true;
      try {
        // A connection cut before any answer (a server's watchdog, a restart)
        // loses a request that may go again: on a new connection, at most twice.
        if (!failure && x->repeats < 2 && cutBeforeAnswer(inFlightPool[s], rc) && safeToRepeat(x->sent)) {
          auto again = std::make_unique<Exchange>();
          again->sent = std::move(x->sent);
          again->index = x->index;
          again->repeats = x->repeats + 1;
          again->r.repeated = true;
          start(s, std::move(again));
          continue;
        }
        Response r = finish(inFlightPool[s], *x, rc, true);
        answer(x->index, r);
      } catch (...) {
        fail();
      }
    }
    // A freed slot takes the next request before anything waits: a wait for
    // the network first would leave it empty for a share of a round trip.
    if (freed && next < count && !failure) continue;
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pellary::standins::outlook
