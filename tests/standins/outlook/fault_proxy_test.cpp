// The proxy the CalDAV tests lose answers with: what passes must pass byte
// for byte on a kept connection, and a lost answer must follow a done change.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_proxy.h"
#include "support/fixtures.h"

namespace pellary::testing {
namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Reads until the peer closes or `seconds` pass; closed tells which.
std::string readToClose(int fd, int seconds, bool& closed) {
  std::string got;
  closed = false;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    got.append(buf, size_t(n));
  }
  return got;
}

// A server of the test's own: it keeps connections, reads Content-Length and
// chunked bodies, sends 100 Continue when asked, and frames its answer by
// the path (/chunked, /empty, /close, else Content-Length).
class Backend {
 public:
  struct Seen {
    int connection;
    std::string method, target, body;
  };

  Backend() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Backend() {
    stop_ = true;
    thread_.join();
    for (const Conn& c : conns_) ::close(c.fd);
    ::close(fd_);
  }
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  int port() const { return port_; }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Answers made and on their way.
  int answered() const { return answered_; }

  static std::string answerFor(const std::string& method, const std::string& target, const std::string& body) {
    const std::string text = method + " " + target + " " + body + "\n";
    if (target.rfind("/empty", 0) == 0) return "HTTP/1.1 204 No Content\r\n\r\n";
    if (target.rfind("/close", 0) == 0) return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + text;
    if (target.rfind("/chunked", 0) == 0) {
      std::string a = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (size_t at = 0; at < text.size(); at += 5) {
        const std::string piece = text.substr(at, 5);
        a += std::to_string(piece.size()) + ";piece=" + std::to_string(at) + "\r\n" + piece + "\r\n";
      }
      return a + "0\r\nX-Pieces: all\r\n\r\n";
    }
    return "HTTP/1.1 " + std::string(method == "PUT" ? "201 Created" : "200 OK") +
           "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + (method == "HEAD" ? "" : text);
  }

 private:
  struct Conn {
    int fd, id;
    std::string in;
    bool continued = false;
  };

  void run() {
    int next = 0;
    while (!stop_) {  // ends with the test
      std::vector<pollfd> p{{fd_, POLLIN, 0}};
      for (const Conn& c : conns_) p.push_back({c.fd, POLLIN, 0});
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      if (p[0].revents != 0) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns_.push_back(Conn{c, ++next, {}, false});
      }
      for (size_t i = 1; i < p.size(); ++i) {
        Conn& c = conns_[i - 1];
        if (p[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) c.in.append(buf, size_t(n));
        if (n <= 0 || !serve(c)) {
          ::close(c.fd);
          c.fd = -1;
        }
      }
      conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [](const Conn& c) { return c.fd < 0; }), conns_.end());
    }
  }

  // Answers every complete request in c.in; false when the connection ends.
  bool serve(Conn& c) {
    for (int i = 0; i < 100; ++i) {
      const size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      const std::string head = c.in.substr(0, end + 2);
      std::string lowered = head;
      for (char& ch : lowered) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      const std::string method = head.substr(0, sp1), target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      if (lowered.find("\r\nexpect: 100-continue\r\n") != std::string::npos && !c.continued) {
        send(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        c.continued = true;
      }
      std::string body;
      size_t at = end + 4;
      if (lowered.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
        for (;;) {
          const size_t eol = c.in.find("\r\n", at);
          if (eol == std::string::npos) return true;
          const size_t size = std::stoul(c.in.substr(at, eol - at), nullptr, 16);
          if (c.in.size() < eol + 2 + size + 2) return true;
          body += c.in.substr(eol + 2, size);
          at = eol + 2 + size + 2;
          if (size == 0) break;  // no trailer fields from the clients here
        }
      } else if (const size_t cl = lowered.find("\r\ncontent-length:"); cl != std::string::npos) {
        const size_t length = std::stoul(head.substr(cl + 17));
        if (c.in.size() < at + length) return true;
        body = c.in.substr(at, length);
        at += length;
      }
      c.in.erase(0, at);
      c.continued = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({c.id, method, target, body});
      }
      ++answered_;  // before the bytes go, so no reader of them can be first
      send(c.fd, answerFor(method, target, body));
      if (target.rfind("/close", 0) == 0) return false;
    }
    return true;
  }

  static void send(int fd, const std::string& s) {
    for (size_t sent = 0; sent < s.size();) {
      const ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }

  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<Conn> conns_;  // only the server's thread touches them
  std::thread thread_;
};

struct Step {
  std::string method, path, body;
  std::vector<std::string> more;  // further curl options
};

// One curl run, every step on the connection it keeps where it can; each
// step prints its body, then "[status connects-made]".
ToolRun curlSteps(const std::string& origin, const std::vector<Step>& steps) {
  std::vector<std::string> args;
  for (const Step& s : steps) {
    if (!args.empty()) args.push_back("--next");
    args.insert(args.end(), {"-s", "-S", "--max-time", "20", "-w", "[%{http_code} %{num_connects}]\\n"});
    if (s.method == "HEAD")
      args.insert(args.end(), {"-I", "-o", "/dev/null"});
    else if (s.method != "GET")
      args.insert(args.end(), {"-X", s.method});
    if (!s.body.empty()) args.insert(args.end(), {"--data-binary", s.body});
    args.insert(args.end(), s.more.begin(), s.more.end());
    args.push_back(origin + s.path);
  }
  return runTool("curl", args, {}, 30000);
}

TEST(FaultProxy, KeptAliveRequestsPassUnchangedAndInOrder) {
  Backend backend;
  FaultProxy proxy(backend.port());
  ASSERT_NE(proxy.port(), 0);
  EXPECT_EQ(proxy.proxied("http://alice@localhost:5232/alice/cal/"),
            "http://alice@127.0.0.1:" + std::to_string(proxy.port()) + "/alice/cal/");
  EXPECT_EQ(proxy.url(), "http://127.0.0.1:" + std::to_string(proxy.port()));

  // Each answer framing, a chunked request body and one waiting for 100
  // Continue (a proxy that keeps it back makes curl wait past its time).
  const std::vector<Step> steps = {
      {"PUT", "/plain/1", "first", {}},
      {"GET", "/chunked/2", "", {}},
      {"HEAD", "/plain/3", "", {}},
      {"DELETE", "/empty/4", "", {}},
      {"PUT", "/plain/5", "fifth, in chunks", {"-H", "Transfer-Encoding: chunked"}},
      {"POST", "/plain/6", "sixth", {"-H", "Expect: 100-continue", "--expect100-timeout", "60"}},
      {"GET", "/close/7", "", {}},
      {"GET", "/plain/8", "", {}},
  };
  const ToolRun run = curlSteps(proxy.url(), steps);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "PUT /plain/1 first\n[201 1]\n"
            "GET /chunked/2 \n[200 0]\n"
            "[200 0]\n"
            "[204 0]\n"
            "PUT /plain/5 fifth, in chunks\n[201 0]\n"
            "POST /plain/6 sixth\n[200 0]\n"
            "GET /close/7 \n[200 0]\n"
            "GET /plain/8 \n[200 1]\n");

  // The server saw the same, on one connection until it closed one.
  const std::vector<Backend::Seen> seen = backend.seen();
  ASSERT_EQ(seen.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].path);
    EXPECT_EQ(seen[i].method, steps[i].method);
    EXPECT_EQ(seen[i].target, steps[i].path);
    EXPECT_EQ(seen[i].body, steps[i].body);
    EXPECT_EQ(seen[i].connection, i < 7 ? seen[0].connection : seen[0].connection + 1);
  }
  EXPECT_EQ(proxy.connections(), 2);
  EXPECT_EQ(proxy.requests(), 8);
  EXPECT_EQ(proxy.requests("PUT"), 2);
  EXPECT_EQ(proxy.requests("GET"), 3);
  EXPECT_EQ(proxy.faults(), 0);
  EXPECT_EQ(proxy.requestLines().front(), "PUT /plain/1");
}

TEST(FaultProxy, PipelinedRequestsAreAnsweredInOrder) {
  Backend backend;
  FaultProxy proxy(backend.port());
  const int s = connectTo(proxy.port());
  ASSERT_GE(s, 0);
  // Sent at once: the proxy must split them by their framing, chunk
  // extensions and trailer fields included.
  const std::string requests =
      "GET /plain/a HTTP/1.1\r\nHost: x\r\n\r\n"
      "PUT /plain/b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "PUT /plain/c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nde\r\n0\r\n\r\n"
      "GET /chunked/d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(s, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
  bool closed = false;
  const std::string got = readToClose(s, 20, closed);
  ::close(s);
  EXPECT_TRUE(closed) << "the proxy kept a connection the client asked to close";
  EXPECT_EQ(got, Backend::answerFor("GET", "/plain/a", "") + Backend::answerFor("PUT", "/plain/b", "abc") +
                     Backend::answerFor("PUT", "/plain/c", "de") + Backend::answerFor("GET", "/chunked/d", ""));
}

TEST(FaultProxy, DestroyingItClosesConnectionsInTheMiddleOfARequest) {
  Backend backend;
  auto proxy = std::make_unique<FaultProxy>(backend.port());
  const int s = connectTo(proxy->port());
  ASSERT_GE(s, 0);
  const std::string partial = "PUT /plain/x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc";
  ASSERT_EQ(::send(s, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
  for (int i = 0; i < 200 && proxy->requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(proxy->requests(), 1);
  proxy.reset();
  bool closed = false;
  EXPECT_EQ(readToClose(s, 10, closed), "");
  EXPECT_TRUE(closed);
  ::close(s);
  EXPECT_TRUE(backend.seen().empty());
}

struct FaultCase {
  const char* name;
  // Sets the rule; called counts the test function's runs, answeredThen
  // what the server had answered when it ran.
  std::function<void(FaultProxy&, const Backend&, std::atomic<int>& called, std::atomic<int>& answeredThen)> rule;
  int curlExit;       // of the faulted PUT
  const char* shown;  // what curl printed for it
  bool stored;        // the server saw the faulted PUT
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultProxyFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultProxyFaults, TheChosenRequestOnlyIsLostAndTheNextPasses) {
  const FaultCase& c = GetParam();
  std::atomic<int> called{0}, answeredThen{-1};  // outlive the proxy holding the function
  Backend backend;
  FaultProxy proxy(backend.port());
  c.rule(proxy, backend, called, answeredThen);

  // Another method on the same path passes.
  ToolRun run = curlSteps(proxy.url(), {{"GET", "/cal/1", "", {}}});
  EXPECT_EQ(run.out, "GET /cal/1 \n[200 1]\n") << run.err;

  // Alone on its connection, so curl does not send it again on a new one.
  run = curlSteps(proxy.url(), {{"PUT", "/cal/2", "two", {}}});
  EXPECT_EQ(run.exitCode, c.curlExit) << run.err;
  EXPECT_EQ(run.out, c.shown);
  EXPECT_EQ(proxy.faults(), 1);
  std::vector<Backend::Seen> seen = backend.seen();
  ASSERT_EQ(seen.size(), c.stored ? 2u : 1u);
  if (c.stored) {
    EXPECT_EQ(seen[1].target, "/cal/2");
    EXPECT_EQ(seen[1].body, "two");
  }

  // The rule is spent: the next PUT and its neighbour pass on a new connection.
  run = curlSteps(proxy.url(), {{"PUT", "/cal/3", "three", {}}, {"GET", "/cal/2", "", {}}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "PUT /cal/3 three\n[201 1]\nGET /cal/2 \n[200 0]\n");
  EXPECT_EQ(proxy.faults(), 1);
  EXPECT_EQ(proxy.requests("PUT"), 2);
  EXPECT_EQ(proxy.connections(), 3);
  EXPECT_EQ(called, c.name == std::string("Call") ? 1 : 0);
  if (called != 0) {
    EXPECT_EQ(answeredThen, 2) << "the function ran before the server had answered";
  }
}

INSTANTIATE_TEST_SUITE_P(
    FaultProxy, FaultProxyFaults,
    ::testing::Values(
        FaultCase{"Cut",
                  [](FaultProxy& p, const Backend&, auto&, auto&) {
                    p.failAfterStored("PUT", "/cal/", 1, FaultProxy::Fault::Cut);
                  },
                  52, "[000 1]\n", true},
        FaultCase{"GatewayTimeout",
                  [](FaultProxy& p, const Backend&, auto&, auto&) {
                    p.failAfterStored("PUT", "/cal/", 1, FaultProxy::Fault::GatewayTimeout);
                  },
                  0, "The server did not answer in time.\n[504 1]\n", true},
        FaultCase{"Call",
                  [](FaultProxy& p, const Backend& b, std::atomic<int>& called, std::atomic<int>& answeredThen) {
                    p.failAfterStored("PUT", "/cal/", 1, FaultProxy::Fault::Call, [&b, &called, &answeredThen] {
                      answeredThen = b.answered();
                      ++called;
                    });
                  },
                  52, "[000 1]\n", true},
        FaultCase{"Before", [](FaultProxy& p, const Backend&, auto&, auto&) { p.failBefore("PUT", "/cal/", 1); }, 0,
                  "The request was not passed on.\n[502 1]\n", false},
        // A reset, not a close: curl fails receiving (56), not on an empty answer (52).
        FaultCase{"Reset",
                  [](FaultProxy& p, const Backend&, auto&, auto&) {
                    p.failAfterStored("PUT", "/cal/", 1, FaultProxy::Fault::Reset);
                  },
                  56, "[000 1]\n", true},
        FaultCase{"ResetBefore", [](FaultProxy& p, const Backend&, auto&, auto&) { p.resetBefore("PUT", "/cal/", 1); },
                  56, "[000 1]\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellary::testing
