/*
 * Relays HTTP/1.1 exchanges one at a time: a single thread accepts on a loopback socket, reads one
 * whole request, forwards it with "Connection: close" over a new connection to the backend port,
 * and sends the whole answer back before closing. readMessage frames messages by Content-Length,
 * or an answer by the backend's close, through readMore's polled reads under one deadline and size
 * cap. ListenCounts reads machine-wide TCP counters from /proc/net/netstat.
 */
#include "serial_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pellary::bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMessage = std::chrono::seconds(30);
constexpr size_t kMostMessage = size_t(16) << 20;

// Appends what fd has to buf; false on close, error or the deadline.
bool readMore(int fd, std::string& buf, Clock::time_point deadline) {
  // Polls in 50 ms slices so the deadline is checked even when nothing arrives. Each call appends
  // at most one recv's worth, so callers loop on it, and a buffer grown past kMostMessage (16 <<
  // 20, 16,777,216 bytes) also gives false.
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[16384];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
    return buf.size() <= kMostMessage;
  }
  return false;
}

bool sendAll(int fd, const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE; a
    // partial send resumes at the new offset.
    const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// The head's Content-Length; -1 when it gives none.
long contentLength(const std::string& head) {
  std::istringstream lines(head);
  // std::atol skips the space after the colon and stops at the trailing \r, so "Content-Length:
  // 42\r" gives 42; only the first such line counts.
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) return std::atol(line.c_str() + 15);
  return -1;
}

// Whether the head has a field of this name (lower case, with its colon).
bool hasField(const std::string& head, const char* name, const char* value) {
  std::istringstream lines(head);
  const size_t n = std::strlen(name);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && strcasestr(line.c_str() + n, value)) return true;
  return false;
}

// The head with its Connection and Expect fields (if any) taken out and
// "Connection: close" put in.
std::string closing(const std::string& head) {
  std::string out;
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line.size() > 11 && strncasecmp(line.c_str(), "Connection:", 11) == 0) continue;
    if (line.size() > 7 && strncasecmp(line.c_str(), "Expect:", 7) == 0) continue;
    out += line + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

// One message whole: head and a body framed by Content-Length (or, for an
// answer, by the close); empty when it did not come whole.
std::string readMessage(int fd, bool answer, std::string& head) {
  const auto deadline = Clock::now() + kMessage;
  std::string buf;
  size_t end = std::string::npos;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!readMore(fd, buf, deadline)) return {};
  head = buf.substr(0, end + 4);
  const long length = contentLength(head);
  // A client that waits for leave to send its body gets it.
  if (!answer && hasField(head, "Expect:", "100-continue") && buf.size() == head.size() &&
      !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
    return {};
  if (length < 0 && !answer) return head;
  // With a length, reading stops once head plus body are in (a 120-byte head with Content-Length
  // 30 needs 150 bytes) and a failed read gives an empty result; without one, which only an answer
  // reaches, reading goes on until readMore returns false, and whatever came is returned.
  while (length < 0 ? readMore(fd, buf, deadline) : buf.size() < head.size() + size_t(length))
    if (length >= 0 && !readMore(fd, buf, deadline)) return {};
  return buf;
}

int connectTo(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  if (s >= 0) ::close(s);
  return -1;
}

}  // namespace

SerialFront::SerialFront(int backendPort) : backendPort_(backendPort) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding port 0, left zero by a{}, lets the kernel pick a free port, which getsockname reads
  // back; on any failure port_ stays 0 and no thread starts.
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_, kListenQueue) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { loop(); });
}

SerialFront::~SerialFront() {
  // The loop sees stop_ within one 50 ms poll, but join also waits for a connection being served;
  // the listening socket is closed only afterwards, so the thread never polls a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) ::close(listen_);
}

void SerialFront::loop() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Counted on accept, whether or not the exchange succeeds; while serve runs, further
    // connections wait in the kernel's queue.
    ++served_;
    serve(client);
    ::close(client);
  }
}

void SerialFront::serve(int client) {
  int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string head;
  const std::string request = readMessage(client, false, head);
  if (request.empty()) return;
  const int backend = connectTo(backendPort_);
  if (backend < 0) return;
  std::string answerHead;
  std::string answer;
  if (sendAll(backend, closing(head) + request.substr(head.size()))) answer = readMessage(backend, true, answerHead);
  ::close(backend);
  if (answer.empty()) return;
  sendAll(client, closing(answerHead) + answer.substr(answerHead.size()));
  // The answer read before the close: nothing of the client's is left unread.
  ::shutdown(client, SHUT_WR);
  // Closing a socket with unread received data makes the kernel send a reset, which can discard
  // the answer at the client; draining for up to 200 ms after the FIN avoids that.
  std::string rest;
  readMore(client, rest, Clock::now() + std::chrono::milliseconds(200));
}

ListenCounts ListenCounts::now() {
  ListenCounts c;
  std::ifstream in("/proc/net/netstat");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    // Two TcpExt lines: the first names the counters, the second holds their values in the same
    // columns. Column 0 is the label, hence i from 1, and a missing file leaves both counts 0.
    if (line.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    if (names.empty()) {
      names = row;
      continue;
    }
    for (size_t i = 1; i < row.size() && i < names.size(); ++i) {
      if (names[i] == "ListenOverflows") c.overflows = std::atol(row[i].c_str());
      if (names[i] == "TCPSynRetrans") c.synRetransmits = std::atol(row[i].c_str());
    }
  }
  return c;
}

}  // namespace pellary::bench
