// A server of the test's own on 127.0.0.1 and a free port that answers every
// request the same way, or never (an empty answer): for faults no real
// server shows on demand. An answer may go on with one piece sent again and
// again until the client hangs up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace pellary::standins::outlook {

class FakeServer {
 public:
  explicit FakeServer(std::string answer, std::string again = {})
      : answer_(std::move(answer)), again_(std::move(again)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Unbound, the port reads 0 and every call of the test fails to connect.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      a.sin_port = 0;
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    if (!answer_.empty()) thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[65536];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      if (writeAll(c, answer_))
        while (!again_.empty() && !stop_ && writeAll(c, again_)) {
        }
      ::close(c);
    }
  }
  static bool writeAll(int c, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = ::send(c, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }
  std::string answer_, again_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pellary::standins::outlook
