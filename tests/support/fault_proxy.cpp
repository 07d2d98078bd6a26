#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>

namespace pellary::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Every poll and sleep wakes at least this often, so no loop runs on for long after stop_ is set.
constexpr int kTickMs = 50;                          // how soon a waiting thread sees the proxy stop
constexpr auto kIdle = std::chrono::seconds(120);    // a kept connection waiting for its next request
constexpr auto kMessage = std::chrono::seconds(60);  // one request or answer, in full
constexpr auto kLinger = std::chrono::seconds(1);    // a closing client reading the last answer
// A head that has no blank line within this many bytes is bad; kMostBuffered caps any one buffer
// and any Content-Length.
constexpr size_t kMostHead = 64 * 1024;
constexpr size_t kMostBuffered = size_t(256) << 20;
// Clients over this many live connections are closed as soon as they are accepted.
constexpr size_t kMostConnections = 64;
constexpr int kMostRequestsPerConnection = 100000;
constexpr int kMostInterim = 100;

// Both sentinels are returned where a position is expected; buffers are capped at kMostBuffered,
// so no real position reaches them.
constexpr size_t kNotYet = std::string::npos;
constexpr size_t kFailed = std::string::npos - 1;

enum class Got { Data, Closed, Failed };  // Failed: an error, the deadline, or the proxy stopping

// Appends what fd has to buf, waiting for it until deadline.
Got readSome(int fd, std::string& buf, Clock::time_point deadline, const std::atomic<bool>& stop) {
  // Waits in ticks for readable data, then does one recv: Data means at least one byte was
  // appended, and callers loop to get more. Going past kMostBuffered counts as Failed, and nothing
  // is trimmed.
  while (!stop && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, kTickMs);
    if (r < 0 && errno != EINTR) return Got::Failed;
    // A tick with nothing ready, or an interrupted poll, goes round again so stop and the deadline
    // are checked.
    if (r <= 0) continue;
    char chunk[65536];
    // MSG_DONTWAIT keeps recv from blocking when poll said readable but nothing is there; EAGAIN
    // then goes back to poll.
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return Got::Closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Got::Failed;
    }
    if (buf.size() + size_t(n) > kMostBuffered) return Got::Failed;
    buf.append(chunk, size_t(n));
    return Got::Data;
  }
  return Got::Failed;
}

// Sends in pieces until every byte is out, and returns false on stop, deadline or a send error.
// MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
bool sendAll(int fd, const char* data, size_t size, Clock::time_point deadline, const std::atomic<bool>& stop) {
  size_t sent = 0;
  while (sent < size) {
    if (stop || Clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, kTickMs);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
      sent += size_t(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN)
      return false;
  }
  return true;
}

// Empty text is false; the cast to unsigned char keeps bytes above 127 valid for the ctype
// functions.
bool digits(const std::string& s, bool hex = false) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [hex](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only spaces and tabs are removed; text made only of them gives an empty string.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A request or status line with its header fields.
struct Head {
  std::string method, target, version;                      // a request's
  int status = 0;                                           // an answer's
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case
  // Used to find where the body starts, and to erase or replace the head in a buffer.
  size_t size = 0;                                          // up to and with the blank line

  // Every value of the field, joined as one list.
  std::string field(const std::string& name) const {
    // Repeated fields join like one list, so "Connection: a" and "Connection: b" give "a, b".
    std::string all;
    for (const auto& [n, v] : fields)
      if (n == name) all += (all.empty() ? "" : ", ") + v;
    return all;
  }
  bool has(const std::string& name) const {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
  }
  bool hasToken(const std::string& name, const std::string& token) const {
    const std::string list = lower(field(name));
    // Uses `<=` so the piece after the last comma is checked too; pieces are trimmed and
    // lower-cased, so "Keep-Alive , Upgrade" has the token "keep-alive". Token must be given in
    // lower case.
    for (size_t at = 0; at <= list.size();) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      if (trim(list.substr(at, comma - at)) == token) return true;
      at = comma + 1;
    }
    return false;
  }
  // HTTP/1.0 closes unless it asks for keep-alive; any other 1.x version stays open unless it says
  // close.
  bool keepsAlive() const {
    if (version == "HTTP/1.0") return hasToken("connection", "keep-alive");
    return !hasToken("connection", "close");
  }
};

// The head at the start of buf: false while it is not complete, or when bad is set.
bool parseHead(const std::string& buf, bool answer, Head& h, bool& bad) {
  // Called again each time more bytes arrive, so h is rebuilt from scratch and bad is cleared
  // every call.
  bad = false;
  const size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) {
    bad = buf.size() > kMostHead;
    return false;
  }
  const auto fail = [&bad] {
    bad = true;
    return false;
  };
  h = Head{};
  h.size = end + 4;
  // The first CRLF always exists here, because the blank line was found.
  size_t eol = buf.find("\r\n");
  const std::string first = buf.substr(0, eol);
  const size_t sp1 = first.find(' ');
  if (sp1 == std::string::npos) return fail();
  const size_t sp2 = first.find(' ', sp1 + 1);
  // A status line needs a space and then exactly three digits, with or without a reason after
  // them, so "HTTP/1.1 204" passes. A request line needs two spaces.
  if (answer) {
    h.version = first.substr(0, sp1);
    const std::string code = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    if (code.size() != 3 || !digits(code)) return fail();
    h.status = std::stoi(code);
  } else {
    if (sp2 == std::string::npos) return fail();
    h.method = first.substr(0, sp1);
    h.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    h.version = first.substr(sp2 + 1);
  }
  // Both kinds must carry an HTTP/1.x version; "HTTP/2" is bad.
  if (h.version.rfind("HTTP/1.", 0) != 0) return fail();
  // The last field line's CRLF is the one at end, so its next start is end+2 and the loop stops. A
  // line with no colon, or a colon first, makes the head bad.
  for (size_t at = eol + 2; at < end; at = eol + 2) {  // each step passes one line
    eol = buf.find("\r\n", at);
    const std::string line = buf.substr(at, eol - at);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return fail();
    h.fields.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return true;
}

// ToClose is a body that ends only when the server closes; requestBody never chooses it.
struct Body {
  enum Kind { None, Length, Chunked, ToClose } kind = None;
  size_t length = 0;
};

// Content-Length, several equal values allowed; false when unreadable.
bool contentLength(const Head& h, size_t& length) {
  // "5, 5" gives 5, while "5, 6", "5," or a value over 12 digits gives false. The size check comes
  // before stoull, so it cannot overflow.
  const std::string list = h.field("content-length");
  bool seen = false;
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string v = trim(list.substr(at, comma - at));
    if (v.size() > 12 || !digits(v)) return false;
    const size_t n = std::stoull(v);
    if ((seen && n != length) || n > kMostBuffered) return false;
    length = n;
    seen = true;
    at = comma + 1;
  }
  return true;
}

// Only the last coding counts: "gzip, chunked" is true, and "chunked, gzip" is false.
bool chunkedLast(const Head& h) {
  std::string te = lower(h.field("transfer-encoding"));
  const size_t comma = te.rfind(',');
  return trim(comma == std::string::npos ? te : te.substr(comma + 1)) == "chunked";
}

// Transfer-Encoding wins over Content-Length. A request whose last coding isn't chunked is
// refused, since its end could not be found. With neither field, there is no body.
bool requestBody(const Head& h, Body& b) {
  if (h.has("transfer-encoding")) {
    b.kind = Body::Chunked;
    return chunkedLast(h);
  }
  if (!h.has("content-length")) return true;
  b.kind = Body::Length;
  return contentLength(h, b.length);
}

// HEAD, 1xx other than 101, 204 and 304 have no body. Transfer-Encoding not ending in chunked, or
// no length at all, makes the answer run to the server's close.
bool answerBody(const Head& h, const std::string& method, Body& b) {
  if (method == "HEAD" || (h.status >= 100 && h.status < 200 && h.status != 101) || h.status == 204 || h.status == 304)
    return true;
  if (h.has("transfer-encoding")) {
    b.kind = chunkedLast(h) ? Body::Chunked : Body::ToClose;
    return true;
  }
  if (!h.has("content-length")) {
    b.kind = Body::ToClose;
    return true;
  }
  b.kind = Body::Length;
  return contentLength(h, b.length);
}

// Where a chunked body starting at start ends in buf, kNotYet or kFailed.
size_t chunkedEnd(const std::string& buf, size_t start) {
  // For "5\r\nhello\r\n0\r\n\r\n" from 0: the size line ends at 1, so at=3. Then 3+5+2=10 ≤ 15
  // with CRLF at 8, so at=10. Then "0" moves at to 13, and the blank line at 13 returns 15.
  size_t at = start;
  while (at < buf.size()) {  // each step passes one chunk
    const size_t eol = buf.find("\r\n", at);
    // A size line still missing its CRLF after 1024 bytes fails; a shorter one waits for more
    // data.
    if (eol == std::string::npos) return buf.size() - at > 1024 ? kFailed : kNotYet;
    std::string hex = buf.substr(at, eol - at);
    hex = trim(hex.substr(0, hex.find(';')));
    if (hex.size() > 8 || !digits(hex, true)) return kFailed;
    const size_t size = std::stoul(hex, nullptr, 16);
    at = eol + 2;
    if (size == 0) {  // trailer fields up to a blank line
      // Trailers are skipped line by line up to the blank one; more than 1000 lines fails.
      for (size_t lines = 0; lines < 1000; ++lines) {
        const size_t t = buf.find("\r\n", at);
        if (t == std::string::npos) return kNotYet;
        if (t == at) return at + 2;
        at = t + 2;
      }
      return kFailed;
    }
    if (buf.size() < at + size + 2) return kNotYet;
    if (buf.compare(at + size, 2, "\r\n") != 0) return kFailed;
    at += size + 2;
  }
  return kNotYet;
}

// Where a body starting at start ends in buf, kNotYet or kFailed; a body
// ending at the close is never complete here.
size_t bodyEnd(const std::string& buf, size_t start, const Body& b) {
  // A 10-byte Length body starting at 100 needs 110 bytes buffered and returns 110. ToClose is
  // left to the caller, which watches for the close.
  switch (b.kind) {
    case Body::None: return start;
    case Body::Length: return buf.size() >= start + b.length ? start + b.length : kNotYet;
    case Body::Chunked: return chunkedEnd(buf, start);
    case Body::ToClose: return kNotYet;
  }
  return kFailed;
}

// A complete answer with its own length and Connection: close, so the client reads just the text
// and then sees the close.
std::string gatewayAnswer(const std::string& status, const std::string& text) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// An answer's head with "Connection: close" in place of its own Connection field.
std::string closingHead(const std::string& head) {
  // Copies each head line up to the blank one, drops every Connection field whatever its case,
  // then adds "Connection: close" and the blank line. The result's length can differ from the
  // input's.
  std::string out;
  for (size_t at = 0; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    if (line.size() >= 11 && strncasecmp(line.c_str(), "Connection:", 11) == 0) continue;
    out += line + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

// Turns off Nagle's algorithm so small heads and answers leave at once; a failure is ignored.
void noDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One client connection and the server connection its requests go on.
class FaultProxySession {
 public:
  // Takes the client descriptor and closes it in the destructor. The atomics are references into
  // the proxy, which outlives every session because its destructor joins all threads. The backend
  // port is copied, so setBackendPort affects later sessions only.
  FaultProxySession(int client, int backendPort, const std::atomic<bool>& stop, const std::atomic<int>& delayMs,
                    const std::atomic<bool>& closeEach)
      : client_(client), backendPort_(backendPort), stop_(stop), delayMs_(delayMs), closeEach_(closeEach) {}
  // The ending is chosen by flags that exchange set: reset_ gives an RST, cut_ a plain two-way
  // shutdown, and neither gives a half-close followed by draining.
  ~FaultProxySession() {
    if (backend_ >= 0) ::close(backend_);
    if (reset_) {
      // Closed with nothing unsent kept: the kernel answers with a reset.
      const linger abort{1, 0};
      ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (cut_) {
      ::shutdown(client_, SHUT_RDWR);
    } else {
      // The client reads the last answer before it sees the close, and our
      // close does not reset a connection with bytes still coming.
      ::shutdown(client_, SHUT_WR);
      // Whatever the client still sends is read and thrown away until it closes, goes quiet, or
      // kLinger passes.
      std::string rest;
      const auto until = Clock::now() + kLinger;
      while (readSome(client_, rest, until, stop_) == Got::Data) rest.clear();
    }
    ::close(client_);
  }
  // A session owns two descriptors, so copying it would close them twice.
  FaultProxySession(const FaultProxySession&) = delete;
  FaultProxySession& operator=(const FaultProxySession&) = delete;

  // Passes one request and its answer, or does the fault; false when the
  // connection ends.
  template <typename Record, typename Take, typename Open, typename GateOf>
  bool exchange(const Record& record, const Take& take, const Open& open, const GateOf& gateOf,
                std::atomic<int>& faults) {
    // The callables come from serve: record logs the request, take copies a matching rule, open
    // returns the in-flight guard, and gateOf gives the current gate.
    Head req;
    // Waits up to kIdle for the next head; bytes a client pipelined after its previous request are
    // already in in_ and are parsed first.
    if (!readHead(client_, in_, false, req, Clock::now() + kIdle)) return false;
    Body body;
    // A request whose body can't be framed ends the connection without any answer.
    if (!requestBody(req, body)) return false;
    record(req.method, req.target);
    // Counted from here until its answer is sent or lost.
    auto counted = open();
    // First half of the round-trip delay, before any rule or the server is involved.
    wait();
    auto rule = take(req.method, req.target);
    // A callFirst rule only runs its function; clearing remaining makes the rest of the exchange
    // treat the request as matching no rule.
    if (rule.remaining > 0 && rule.first) {
      rule.first(req.target);
      rule.remaining = 0;  // the request goes on as any other
    }
    // One deadline covers the whole request and its answer.
    const auto deadline = Clock::now() + kMessage;
    const bool expect = req.hasToken("expect", "100-continue");

    // failBefore, resetBefore and atRequest with before=true: the server never sees the request.
    // atRequest's function runs first.
    if (rule.remaining > 0 && rule.before) {
      if (rule.call) rule.call();
      // A client waiting for 100 Continue sends no body; any other body is read first.
      for (int i = 0; !expect && bodyEnd(in_, req.size, body) == kNotYet && i < 1000000; ++i)
        if (readSome(client_, in_, deadline, stop_) != Got::Data) break;
      ++faults;
      // The guard is released before the answer goes out, as on every path that answers.
      counted.release();
      // Only Reset ends with an RST; Cut and Call rules that act before the server get a 502.
      if (rule.fault == FaultProxy::Fault::Reset)
        reset_ = true;
      else
        answer(gatewayAnswer("502 Bad Gateway", "The request was not passed on.\n"));
      return false;
    }
    // With a gate, the whole body is read first so the gate sees it. The proxy sends 100 Continue
    // itself, because the Expect field is removed before the server sees it.
    if (const std::shared_ptr<FaultProxy::Gate> gate = gateOf()) {
      if (expect) answer("HTTP/1.1 100 Continue\r\n\r\n");
      size_t end = bodyEnd(in_, req.size, body);
      // Bounded by readSome's deadline and by the iteration cap.
      for (int i = 0; end == kNotYet && i < 1000000; ++i, end = bodyEnd(in_, req.size, body))
        if (readSome(client_, in_, deadline, stop_) != Got::Data) return false;
      if (end == kFailed || end == kNotYet) return false;
      // The gate gets a copy of the body and fields, without Expect, because that has been
      // answered here.
      FaultProxy::Seen seen{req.method, req.target, in_.substr(req.size, end - req.size), req.fields};
      std::erase_if(seen.fields, [](const auto& f) { return f.first == "expect"; });
      const std::string reply = (*gate)(seen);
      // A non-empty reply takes the server's place, and the connection ends after it.
      if (!reply.empty()) {
        counted.release();
        answer(reply);
        return false;
      }
      // The head is rebuilt from the original request line and the fields the gate left, in lower
      // case. The body stays after it in in_, and req.size is updated so body offsets still hold.
      std::string head = req.method + " " + req.target + " " + req.version + "\r\n";
      for (const auto& [name, value] : seen.fields) head += name + ": " + value + "\r\n";
      head += "\r\n";
      in_.replace(0, req.size, head);
      req.size = head.size();
    }
    // Reuses the kept server connection when it is still open, otherwise opens a new one.
    if (!connectBackend(deadline)) {
      counted.release();
      answer(gatewayAnswer("502 Bad Gateway", "The server cannot be reached.\n"));
      return false;
    }
    // Bytes left from an earlier answer are dropped so the new answer is parsed from its start.
    back_.clear();
    if (!sendAll(backend_, in_.data(), req.size, deadline, stop_)) return false;
    bool early = false;
    const size_t end = relayBody(req.size, body, deadline, early);
    if (end == kFailed) return false;
    // Normally only this request is erased, which keeps a pipelined next one. After an early
    // answer everything goes, since the connection won't carry another request.
    in_.erase(0, early ? in_.size() : end);

    Head res;
    // Interim 1xx heads are passed to the client and dropped, up to kMostInterim of them; 101
    // counts as final.
    for (int interim = 0;; ++interim) {
      if (interim == kMostInterim || !readHead(backend_, back_, true, res, deadline)) return false;
      if (res.status >= 200 || res.status == 101) break;
      if (!sendAll(client_, back_.data(), res.size, deadline, stop_)) return false;
      back_.erase(0, res.size);
    }
    Body answerFraming;
    if (!answerBody(res, req.method, answerFraming)) return false;
    size_t resEnd = kNotYet;
    bool serverCloses = !res.keepsAlive();
    while (resEnd == kNotYet) {  // bounded by the deadline of readSome
      if (answerFraming.kind != Body::ToClose) {
        resEnd = bodyEnd(back_, res.size, answerFraming);
        if (resEnd == kFailed) return false;
        if (resEnd != kNotYet) break;
      }
      const Got got = readSome(backend_, back_, deadline, stop_);
      // For a body that runs to the close, the server closing marks its end at whatever has been
      // buffered.
      if (got == Got::Closed && answerFraming.kind == Body::ToClose) {
        resEnd = back_.size();
        serverCloses = true;
      } else if (got != Got::Data) {
        return false;
      }
    }

    if (rule.remaining > 0) {  // the server has answered: the answer is lost
      ++faults;
      // GatewayTimeout turns the lost answer into a 504. Cut, Call and Reset send nothing: cut_ or
      // reset_ tells the destructor how to close.
      if (rule.fault == FaultProxy::Fault::GatewayTimeout) {
        counted.release();
        answer(gatewayAnswer("504 Gateway Timeout", "The server did not answer in time.\n"));
      } else {
        if (rule.fault == FaultProxy::Fault::Call && rule.call) rule.call();
        cut_ = true;
        reset_ = rule.fault == FaultProxy::Fault::Reset;
      }
      return false;
    }
    // The head is swapped for one with Connection: close, and resEnd shifts by the size change. A
    // 120-byte head that becomes 110 bytes moves an end of 1120 to 1110.
    if (closeEach_) {
      const std::string head = closingHead(back_.substr(0, res.size));
      back_.replace(0, res.size, head);
      resEnd = resEnd - res.size + head.size();
      serverCloses = true;
    }
    // Second half of the delay, before the answer goes back.
    wait();
    counted.release();
    if (!sendAll(client_, back_.data(), resEnd, deadline, stop_)) return false;
    back_.erase(0, resEnd);
    // After an early answer, the rest of the client's body was never read, so the connection
    // cannot carry another request.
    return !early && !serverCloses && req.keepsAlive();
  }

 private:
  // Parses after each read; false on a bad head, close, error, stop or deadline.
  bool readHead(int fd, std::string& buf, bool answer, Head& h, Clock::time_point deadline) {
    bool bad = false;
    while (!parseHead(buf, answer, h, bad)) {  // bounded by the deadline of readSome
      if (bad || readSome(fd, buf, deadline, stop_) != Got::Data) return false;
    }
    return true;
  }

  // Passes the request body on as it comes, and the server's interim
  // answers back meanwhile (100 Continue). Returns where the body ends in
  // in_, or kFailed; early is set when the server answers before the end.
  size_t relayBody(size_t start, const Body& body, Clock::time_point deadline, bool& early) {
    // sent is how far into in_ bytes have gone to the server. Body bytes are forwarded as they
    // arrive, so a large or slow body is not held back until it is complete.
    size_t sent = start;
    while (!stop_ && Clock::now() < deadline) {
      const size_t end = bodyEnd(in_, start, body);
      if (end == kFailed) return kFailed;
      const size_t upto = end == kNotYet ? in_.size() : end;
      if (upto > sent && !sendAll(backend_, in_.data() + sent, upto - sent, deadline, stop_)) return kFailed;
      sent = upto;
      if (end != kNotYet) return end;
      // Server data while the body is still coming is either interim answers or a final answer
      // given early.
      pollfd p[2] = {{client_, POLLIN, 0}, {backend_, POLLIN, 0}};
      if (::poll(p, 2, kTickMs) <= 0) continue;
      if (p[1].revents != 0) {
        if (readSome(backend_, back_, deadline, stop_) != Got::Data) return kFailed;
        for (int i = 0; i < kMostInterim; ++i) {
          Head h;
          bool bad = false;
          // A partial head waits for more bytes; a head already too large fails.
          if (!parseHead(back_, true, h, bad)) {
            if (bad) return kFailed;
            break;
          }
          // A final answer before the body ends stops the relay; the answer stays in back_ for
          // exchange to read.
          if (h.status >= 200 || h.status == 101) {
            early = true;
            return sent;
          }
          if (!sendAll(client_, back_.data(), h.size, deadline, stop_)) return kFailed;
          back_.erase(0, h.size);
        }
      }
      // Client bytes are appended to in_ and sent on the next pass of the loop.
      if (p[0].revents != 0 && readSome(client_, in_, deadline, stop_) != Got::Data) return kFailed;
    }
    return kFailed;
  }

  // Opens a nonblocking socket so the connect can be bounded by the deadline and by stop_.
  bool connectBackend(Clock::time_point deadline) {
    if (backend_ >= 0) {
      // A kept server connection the server has closed meanwhile is replaced.
      pollfd p{backend_, POLLIN, 0};
      char c = 0;
      // A kept connection that is readable but peeks zero bytes or an error has been closed by the
      // server. One that peeks data is kept.
      if (::poll(&p, 1, 0) > 0 && ::recv(backend_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        ::close(backend_);
        backend_ = -1;
      }
    }
    if (backend_ >= 0) return true;
    backend_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (backend_ < 0) return false;
    noDelay(backend_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(backendPort_));
    if (::connect(backend_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    if (errno != EINPROGRESS) return false;
    while (!stop_ && Clock::now() < deadline) {
      pollfd p{backend_, POLLOUT, 0};
      // Once the socket is writable, SO_ERROR tells whether the connect succeeded.
      if (::poll(&p, 1, kTickMs) <= 0) continue;
      int error = 0;
      socklen_t len = sizeof error;
      return ::getsockopt(backend_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    return false;
  }

  // The delay of one way, cut short when the proxy stops.
  void wait() const {
    // delayMs_ is read on every call, so setDelay affects the next wait.
    const auto until = Clock::now() + std::chrono::milliseconds(delayMs_.load());
    while (!stop_ && Clock::now() < until)
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(kTickMs)));
  }

  // Best effort within kLinger; the session ends right after, whether or not the text got out.
  void answer(const std::string& text) { sendAll(client_, text.data(), text.size(), Clock::now() + kLinger, stop_); }

  int client_, backend_ = -1, backendPort_;
  const std::atomic<bool>& stop_;
  const std::atomic<int>& delayMs_;
  const std::atomic<bool>& closeEach_;
  std::string in_, back_;  // bytes read from the client and from the server, not passed on yet
  // Set by exchange, read only by the destructor.
  bool cut_ = false, reset_ = false;
};

}  // namespace

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname then reads. On
// any failure port_ stays 0 and no thread starts.
FaultProxy::FaultProxy(int backendPort) : backendPort_(backendPort) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor sees stop_ within a tick and joins every connection thread; sessions end on their
// next check of stop_.
FaultProxy::~FaultProxy() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_ >= 0) ::close(listen_);
}

std::string FaultProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FaultProxy::proxied(const std::string& backendURL) const {
  const size_t scheme = backendURL.find("://");
  if (scheme == std::string::npos) return backendURL;
  const size_t path = std::min(backendURL.find('/', scheme + 3), backendURL.size());
  const std::string authority = backendURL.substr(scheme + 3, path - scheme - 3);
  const size_t at = authority.rfind('@');
  const std::string user = at == std::string::npos ? "" : authority.substr(0, at + 1);
  return "http://" + user + "127.0.0.1:" + std::to_string(port_) + backendURL.substr(path);
}

// Rules are appended, so older rules match first.
void FaultProxy::failAfterStored(const std::string& method, const std::string& pathContains, int count, Fault fault,
                                 std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{method, pathContains, count, false, fault, std::move(call), {}});
}

void FaultProxy::failBefore(const std::string& method, const std::string& pathContains, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{method, pathContains, count, true, Fault::Cut, {}, {}});
}

void FaultProxy::resetBefore(const std::string& method, const std::string& pathContains, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{method, pathContains, count, true, Fault::Reset, {}, {}});
}

// Inserted first so it wins over other rules. Empty method and pathContains match any request, and
// skip passes over nth-1 of them, so nth 1 takes the next one.
void FaultProxy::atRequest(int nth, bool before, std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  Rule r{"", "", 1, before, Fault::Call, std::move(call), {}};
  r.skip = nth - 1;
  rules_.insert(rules_.begin(), std::move(r));
}

// Fault::Cut here is never done: exchange clears remaining once the function has run.
void FaultProxy::callFirst(const std::string& method, const std::string& pathContains, int count,
                           std::function<void(const std::string& target)> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Rule{method, pathContains, count, false, Fault::Cut, {}, std::move(call)});
}

// Held in a shared_ptr so a session keeps running the gate it took even if setGate replaces it
// meanwhile.
void FaultProxy::setGate(Gate gate) {
  std::lock_guard<std::mutex> lock(mutex_);
  gate_ = gate ? std::make_shared<Gate>(std::move(gate)) : nullptr;
}

// Returns the first value only, unlike Head::field, which joins every value.
std::string FaultProxy::Seen::field(const std::string& name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return {};
}

namespace {

std::string md5Hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

// The parameters of a Digest login: name="value" or name=value, by commas.
std::map<std::string, std::string> digestParameters(const std::string& text) {
  // `username="u", nc=00000001` gives username u and nc 00000001. Names are lower-cased, quoted
  // values are taken up to the next quote with no escapes, and a later duplicate overwrites an
  // earlier one.
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    const size_t eq = text.find('=', at);
    if (eq == std::string::npos) break;
    const std::string name = lower(trim(text.substr(at, eq - at)));
    std::string value;
    at = eq + 1;
    if (at < text.size() && text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      if (close == std::string::npos) break;
      value = text.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      const size_t comma = std::min(text.find(',', at), text.size());
      value = trim(text.substr(at, comma - at));
      at = comma;
    }
    out[name] = value;
  }
  return out;
}

std::string base64(const std::string& text) { return QByteArray::fromStdString(text).toBase64().toStdString(); }

}  // namespace

FaultProxy::Gate FaultProxy::digestLogin(const std::string& user, const std::string& password,
                                         const std::shared_ptr<std::atomic<int>>& challenges) {
  const std::string realm = "Pellary test";
  // One nonce per gate, so every challenge from it carries the same one.
  const std::string nonce = md5Hex(std::to_string(std::random_device{}()));
  return [=](Seen& request) -> std::string {
    const std::string given = request.field("authorization");
    if (given.size() > 7 && lower(given.substr(0, 7)) == "digest ") {
      std::map<std::string, std::string> p = digestParameters(given.substr(7));
      // Missing parameters read as empty strings through operator[], so they simply fail the
      // comparisons below.
      const std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
      const std::string ha2 = md5Hex(request.method + ":" + p["uri"]);
      const std::string expected = md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
      // The uri parameter must equal the request target exactly.
      if (p["username"] == user && p["realm"] == realm && p["nonce"] == nonce && p["qop"] == "auth" &&
          p["uri"] == request.target && p["response"] == expected) {
        // On success the Digest login is replaced by Basic and the empty return lets the request
        // go on.
        std::erase_if(request.fields, [](const auto& f) { return f.first == "authorization"; });
        request.fields.emplace_back("authorization", "Basic " + base64(user + ":" + password));
        return {};
      }
    }
    // A missing or wrong login gets a 401 challenge, and the connection closes after it.
    if (challenges) ++*challenges;
    const std::string text = "A Digest login is needed.\n";
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", qop=\"auth\", algorithm=MD5\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  };
}

void FaultProxy::clearRules() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

int FaultProxy::requests(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = perMethod_.find(method);
  return it == perMethod_.end() ? 0 : it->second;
}

int FaultProxy::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(lines_.size());
}

std::vector<std::string> FaultProxy::requestLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void FaultProxy::record(const std::string& method, const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++perMethod_[method];
  lines_.push_back(method + " " + target);
}

// Takes the first rule with count left whose method is empty or equal and whose pathContains is in
// the target. A rule with skip left counts a match down instead. The copy has remaining 1 so the
// caller can test it; the stored count drops and the rule is erased at 0.
FaultProxy::Rule FaultProxy::take(const std::string& method, const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->remaining <= 0 || (!it->method.empty() && it->method != method) ||
        target.find(it->pathContains) == std::string::npos)
      continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    Rule taken = *it;
    taken.remaining = 1;
    if (--it->remaining == 0) rules_.erase(it);
    return taken;
  }
  return {};
}

void FaultProxy::serve(int client) {
  noDelay(client);
  FaultProxySession session(client, backendPort_, stop_, delayMs_, closeEach_);
  const auto record = [this](const std::string& m, const std::string& t) { this->record(m, t); };
  const auto take = [this](const std::string& m, const std::string& t) { return this->take(m, t); };
  const auto open = [this] {
    // The compare-exchange loop raises mostAtOnce_ to now only while now is larger, reloading most
    // whenever another thread changed it.
    const int now = ++atOnce_;
    for (int most = mostAtOnce_; now > most && !mostAtOnce_.compare_exchange_weak(most, now);) {
    }
    // Released as the answer starts out: once the client has it, it may send
    // its next request before this thread gets to run again.
    struct Counted {
      // The released flag makes release idempotent, so the destructor after an explicit release
      // doesn't decrement twice.
      std::atomic<int>& atOnce;
      bool released = false;
      void release() {
        if (!released) --atOnce;
        released = true;
      }
      ~Counted() { release(); }
    };
    return Counted{atOnce_};
  };
  // Copies the gate pointer under the mutex, so the gate runs without holding it.
  const auto gateOf = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return gate_;
  };
  // Stops after kMostRequestsPerConnection exchanges, at stop, or when an exchange ends the
  // connection.
  for (int i = 0; i < kMostRequestsPerConnection && !stop_; ++i)
    if (!session.exchange(record, take, open, gateOf, faults_)) break;
}

// Each pass first joins threads whose serve has returned, so open_ holds only live connections.
void FaultProxy::acceptLoop() {
  while (!stop_) {  // ends with the proxy
    pollfd p{listen_, POLLIN, 0};
    const int r = ::poll(&p, 1, kTickMs);
    for (auto it = open_.begin(); it != open_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    if (r <= 0) continue;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (open_.size() >= kMostConnections) {
      ::close(client);
      continue;
    }
    ++connections_;
    auto connection = std::make_unique<Connection>();
    // The raw pointer stays valid because the list entry lives until its thread is joined.
    Connection* raw = connection.get();
    connection->thread = std::thread([this, client, raw] {
      serve(client);
      raw->done = true;
    });
    open_.push_back(std::move(connection));
  }
  // On stop, every connection thread is joined before the loop returns.
  for (auto& c : open_) c->thread.join();
  open_.clear();
}

}  // namespace pellary::testing
