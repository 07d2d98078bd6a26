/*
 * Relays loopback TCP connections to a backend port and holds every chunk for a set delay in each
 * direction. One accepting thread polls the listening socket, connects each accepted client to the
 * backend, and starts two pump threads per link, one for each direction. Each pump queues the
 * chunks it reads with the time they fall due, then writes them in order. Under the mutex it notes
 * when the client sends and when an answer reaches the client, and from these the counters
 * integrate the number of waiting connections over time. The destructor sets stop_ and joins every
 * thread before it closes any socket, so the Link references the pumps hold stay valid.
 */
#include "delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <utility>

namespace pellary::bench {

namespace {

constexpr int kTickMs = 50;  // how soon a waiting thread sees the relay stop

// Returns -1 if either socket or connect fails, closing the socket in the second case.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Loops until the whole string is written, retrying on EINTR; MSG_NOSIGNAL makes a closed peer an
// error instead of SIGPIPE.
bool sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

}  // namespace

struct DelayRelay::Link {
  int client = -1, server = -1;
  bool waiting = false;  // under the relay's mutex
  // Pumps still running on this link; the one that takes it to 0 ends the link's waiting.
  std::atomic<int> open{2};
  std::thread up, down;
};

DelayRelay::DelayRelay(int backendPort, std::chrono::milliseconds eachWay)
    : backendPort_(backendPort), delay_(eachWay) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listen_);
    listen_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  // Started only when listening succeeded, so a failed constructor leaves port_ at 0 and no thread
  // to join.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first so links_ stops growing; each pump sees stop_ within kTickMs.
DelayRelay::~DelayRelay() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& link : links_) {
    if (link->up.joinable()) link->up.join();
    if (link->down.joinable()) link->down.join();
    ::close(link->client);
    ::close(link->server);
  }
  if (listen_ >= 0) ::close(listen_);
}

void DelayRelay::acceptLoop() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    // The timeout lets stop_ be checked at least every kTickMs.
    if (::poll(&p, 1, kTickMs) <= 0) continue;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = connectTo(backendPort_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    noDelay(client);
    noDelay(server);
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = server;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
    }
    // Taken before the move; the unique_ptr keeps the Link at one address while the list grows.
    Link& l = *link;
    links_.push_back(std::move(link));
    l.up = std::thread([this, &l] { pump(l, true); });
    l.down = std::thread([this, &l] { pump(l, false); });
  }
}

// One direction of a connection: each chunk read is written on once its
// time has come, in the order read.
void DelayRelay::pump(Link& link, bool up) {
  const int from = up ? link.client : link.server, to = up ? link.server : link.client;
  std::deque<std::pair<Clock::time_point, std::string>> held;
  bool ended = false;
  while (!stop_) {
    int wait = kTickMs;
    if (!held.empty()) {
      const auto due = std::chrono::duration_cast<std::chrono::microseconds>(held.front().first - Clock::now());
      // Rounded up to whole milliseconds so poll never wakes before the front is due: 1,200 µs
      // left gives (1200+999)/1000 = 2 ms, capped at kTickMs.
      wait = due.count() <= 0 ? 0 : std::min<int>(kTickMs, int((due.count() + 999) / 1000));
    }
    if (ended) {
      if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    } else {
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, wait) > 0) {
        char chunk[65536];
        const ssize_t n = ::recv(from, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
          held.emplace_back(Clock::now() + delay_, std::string(chunk, size_t(n)));
          // Answers count only when passed to the client (below), not when read from the server.
          if (up) note(link, true);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          ended = true;
        }
      }
    }
    bool failed = false;
    while (!held.empty() && held.front().first <= Clock::now()) {
      if (!sendAll(to, held.front().second)) {
        failed = true;
        break;
      }
      if (!up) note(link, false);
      held.pop_front();
    }
    if (failed || (ended && held.empty())) break;
  }
  ::shutdown(to, SHUT_WR);
  if (--link.open == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    advance(Clock::now());
    if (link.waiting) --waiting_;
    link.waiting = false;
  }
}

void DelayRelay::advance(Clock::time_point now) {
  // Nothing accrues before the first send; 3 waiting for 0.5 s adds 1.5.
  if (started_) integral_ += waiting_ * std::chrono::duration<double>(now - last_).count();
  last_ = now;
}

void DelayRelay::note(Link& link, bool sent) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  advance(now);
  if (sent) {
    if (!started_) {
      started_ = true;
      first_ = lastAnswer_ = last_ = now;
    }
    if (!link.waiting) {
      link.waiting = true;
      if (++waiting_ > most_) {
        most_ = waiting_;
        mostAt_ = now;
      }
    }
  } else if (link.waiting) {
    link.waiting = false;
    --waiting_;
    lastAnswer_ = now;
  }
}

void DelayRelay::startCounting() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  integral_ = 0;
  // Connections already waiting stay counted, so the peak starts from them.
  most_ = waiting_;
  connections_ = 0;
}

DelayRelay::Outstanding DelayRelay::counted() {
  std::lock_guard<std::mutex> lock(mutex_);
  advance(Clock::now());
  Outstanding o;
  o.connections = connections_;
  if (!started_) return o;
  // While any still wait, the span runs to now; otherwise it runs to the last answer.
  const auto end = waiting_ > 0 ? last_ : lastAnswer_;
  o.span = std::chrono::duration<double>(end - first_).count();
  o.mean = o.span > 0 ? integral_ / o.span : 0;
  o.most = most_;
  o.toMost = std::chrono::duration<double>(mostAt_ - first_).count();
  return o;
}

}  // namespace pellary::bench
