// A small HTTP/1.1 server on loopback as the smallest CalDAV servers are: one
// thread that accepts one connection at a time, answers its one request and
// closes it, with a listen queue of 5. What it answers comes from a server
// behind it (each request on a connection of its own there).
#pragma once

#include <atomic>
#include <thread>

namespace pellary::bench {

class SerialFront {
 public:
  static constexpr int kListenQueue = 5;

  // Listens on 127.0.0.1 and a free port (port() is 0 when that failed).
  explicit SerialFront(int backendPort);
  ~SerialFront();
  SerialFront(const SerialFront&) = delete;
  SerialFront& operator=(const SerialFront&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int served() const { return served_; }

 private:
  void loop();
  void serve(int client);

  int listen_ = -1, port_ = 0, backendPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

// The kernel's counts of connection attempts a listen queue dropped and of
// handshakes sent again, for the whole machine (/proc/net/netstat).
struct ListenCounts {
  long overflows = 0, synRetransmits = 0;
  static ListenCounts now();
};

}  // namespace pellary::bench
