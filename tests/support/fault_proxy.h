// An HTTP/1.1 proxy of the test's own between a client and a server on
// 127.0.0.1, which loses chosen answers: the server has done the change, the
// client never hears of it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellary::testing {

class FaultProxy {
 public:
  enum class Fault {
    // The client's connection closes without a byte of the answer. libcurl
    // sends a request once more when a connection it reused closes so: the
    // second one counts as a request of its own.
    Cut,
    GatewayTimeout,  // the client gets 504 and Connection: close instead of the answer
    Call,            // the test's function runs, then the connection is cut
    // The client's connection is reset (a TCP RST, as a server's watchdog
    // does) without a byte of the answer.
    Reset,
  };

  // Listens on 127.0.0.1 and a free port; port() is 0 when that failed.
  explicit FaultProxy(int backendPort);
  // Stops listening, closes every connection and joins every thread.
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  // http://127.0.0.1:PORT
  std::string url() const;
  // The same URL through the proxy: http, 127.0.0.1 and port(); a user name in it stays.
  std::string proxied(const std::string& backendURL) const;
  // Connections opened from now on go to this port (a restarted server).
  void setBackendPort(int port) { backendPort_ = port; }

  // The next `count` requests with this method (empty: any) whose target
  // contains pathContains reach the server; its whole answer is read and then
  // replaced by the fault. `call` runs for Fault::Call, on the proxy's thread
  // (it must not destroy the proxy).
  void failAfterStored(const std::string& method, const std::string& pathContains, int count, Fault fault,
                       std::function<void()> call = {});
  // The next `count` such requests never reach the server: the client gets 502.
  void failBefore(const std::string& method, const std::string& pathContains, int count);
  // The next `count` such requests never reach the server: once read whole,
  // the client's connection is reset.
  void resetBefore(const std::string& method, const std::string& pathContains, int count);
  // Before the next `count` such requests go on to the server, `call` runs
  // with the request's target, on the proxy's thread: another client's
  // change between a client's look and its request.
  void callFirst(const std::string& method, const std::string& pathContains, int count,
                 std::function<void(const std::string& target)> call);
  // The request numbered nth from now (1: the next one), of any method and
  // before any other rule: call runs, then before: the request never reaches
  // the server (the client gets 502); otherwise the server answers it and the
  // answer is lost. A run killed just before or just after one of its requests.
  void atRequest(int nth, bool before, std::function<void()> call);
  // Rules still waiting are dropped.
  void clearRules();

  // A request read whole, as a gate sees it: header field names in lower case.
  struct Seen {
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string field(const std::string& name) const;
  };
  // Every request passes the gate before it goes on: an answer the gate
  // gives goes back in the server's place (the connection closes after it);
  // an empty one lets the request go on with the header fields the gate
  // leaves. Runs on the proxy's threads, several at once.
  using Gate = std::function<std::string(Seen& request)>;
  void setGate(Gate gate);
  // A gate that asks for a Digest login (MD5, qop auth) of user and
  // password and passes a request that has one on with the same login in
  // Basic: a Digest-only server in front of one that takes Basic. Counts the
  // challenges it sends.
  static Gate digestLogin(const std::string& user, const std::string& password,
                          const std::shared_ptr<std::atomic<int>>& challenges = {});

  // Each request waits this long before it goes on to the server, and each
  // answer as long before it goes back: a round trip of twice this, as
  // across the Internet, for every connection on its own.
  void setDelay(std::chrono::milliseconds eachWay) { delayMs_ = int(eachWay.count()); }
  // Every answer goes back with "Connection: close" and the client's
  // connection closes after it, as a small server does.
  void setCloseEach(bool close) { closeEach_ = close; }
  // The most requests that were read and not yet answered at one moment.
  int mostAtOnce() const { return mostAtOnce_; }

  // Requests read from clients with this method, faulted ones included.
  int requests(const std::string& method) const;
  int requests() const;
  // Faults done, by either kind of rule.
  int faults() const { return faults_; }
  // Client connections accepted.
  int connections() const { return connections_; }
  // "METHOD target" of every request read, in the order read.
  std::vector<std::string> requestLines() const;

 private:
  struct Rule {
    std::string method, pathContains;
    int remaining = 0;
    bool before = false;
    Fault fault = Fault::Cut;
    std::function<void()> call;
    std::function<void(const std::string& target)> first;  // of callFirst
    int skip = 0;                                          // matching requests passed over first
  };
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void serve(int client);
  // The rule the request falls under, one taken from its count; remaining is 0 when none.
  Rule take(const std::string& method, const std::string& target);
  void record(const std::string& method, const std::string& target);

  int listen_ = -1, port_ = 0;
  std::atomic<int> backendPort_;
  std::atomic<bool> stop_{false};
  std::atomic<int> faults_{0}, connections_{0};
  std::atomic<int> delayMs_{0}, atOnce_{0}, mostAtOnce_{0};
  std::atomic<bool> closeEach_{false};
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::shared_ptr<Gate> gate_;
  std::map<std::string, int> perMethod_;
  std::vector<std::string> lines_;
  std::list<std::unique_ptr<Connection>> open_;  // only the accepting thread touches it
  std::thread acceptor_;
};

}  // namespace pellary::testing
