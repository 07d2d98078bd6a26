// A TCP relay on loopback that holds every chunk it reads, each way, for a
// set time before it passes it on: a round trip as across the Internet for
// all a connection carries, its TLS handshake too. It cannot read what it
// carries, so it counts a connection as waiting from the moment its client
// sends until something comes back to the client; over HTTP/1.1 (one request
// at a time on a connection) that is a request outstanding.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace pellary::bench {

class DelayRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens on 127.0.0.1 and a free port (port() is 0 when that failed);
  // each connection goes on to 127.0.0.1:backendPort.
  DelayRelay(int backendPort, std::chrono::milliseconds eachWay);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  int port() const { return port_; }

  // Connections waiting for an answer, counted from startCounting() on.
  struct Outstanding {
    double mean = 0;      // time-weighted, from the first byte sent to the last answer
    int most = 0;         // at one moment
    double toMost = -1;   // seconds from the first byte sent until `most` were first waiting
    double span = 0;      // seconds from the first byte sent to the last answer
    int connections = 0;  // opened meanwhile
  };
  void startCounting();
  Outstanding counted();

 private:
  struct Link;
  void acceptLoop();
  void pump(Link& link, bool up);
  // A client's bytes read (sent true) or an answer's passed to the client.
  void note(Link& link, bool sent);
  void advance(Clock::time_point now);

  int listen_ = -1, port_ = 0, backendPort_ = 0;
  std::chrono::milliseconds delay_;
  std::atomic<bool> stop_{false};
  std::list<std::unique_ptr<Link>> links_;  // only the accepting thread touches it, then the destructor
  std::thread acceptor_;

  std::mutex mutex_;  // what follows
  int waiting_ = 0, most_ = 0, connections_ = 0;
  bool started_ = false;  // a byte sent since startCounting
  Clock::time_point first_, last_, lastAnswer_, mostAt_;
  double integral_ = 0;  // waiting connections times seconds
};

}  // namespace pellary::bench
