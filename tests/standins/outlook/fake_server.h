// A server of the test's own on 127.0.0.1 and a free port that answers every
// request the same way, or never (an empty answer): for faults no real
// server shows on demand. An answer may go on with one piece sent again and
// again until the client hangs up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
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
    if (answer_.empty()) return;
    thread_ = std::thread([this] { serve(); });
    // Back only once the thread waits in accept: a test that forks next must
    // not fork while the thread starts up, which allocates, or the child may
    // inherit a lock of the allocator (AddressSanitizer's takes none around a
    // fork) and wait on it for ever.
    serving_.wait(false);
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
    serving_ = true;
    serving_.notify_one();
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
      // The body too: a socket closed with a request unread is reset, and the
      // client may lose the answer.
      for (size_t whole = wholeRequest(request); request.size() < whole;) {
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
  // The length of the request with its body, by its Content-Length.
  static size_t wholeRequest(const std::string& request) {
    const size_t head = request.find("\r\n\r\n");
    if (head == std::string::npos) return 0;
    std::string lower = request.substr(0, head);
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = lower.find("\r\ncontent-length:");
    const size_t length = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    return head + 4 + std::min<size_t>(length, size_t(1) << 20);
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
  std::atomic<bool> stop_{false}, serving_{false};
  std::thread thread_;
};

}  // namespace pellary::standins::outlook
