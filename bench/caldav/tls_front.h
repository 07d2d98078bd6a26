// The servers of the benchmark's https case: a Radicale whose PUT takes the
// client's word that a new item's UID is new (stock Radicale reads every item
// of the calendar for each PUT, and fsyncs), so that it answers in well under
// an Internet round trip as a hosted server does; and Apache in front of it
// serving TLS with a self-signed certificate, keeping its clients'
// connections open (Radicale closes each after one answer).
#pragma once

#include <string>

#include "support/dav_servers.h"

namespace pellary::bench {

class QuickRadicale : public pellary::testing::RadicaleServer {
 public:
  QuickRadicale(std::string user, std::string password);
  bool start() override;
};

class TlsFront : public pellary::testing::DavServer {
 public:
  // In front of behind, which is to be started first; its paths are ours.
  explicit TlsFront(const pellary::testing::DavServer& behind);
  static bool installed();
  std::string name() const override { return "Apache"; }
  bool start() override;
  void stop() override { terminate(); }
  bool running() const override { return spawned(); }
  std::string principal() const override { return origin() + principalPath_; }
  std::string home() const override { return origin() + homePath_; }

 private:
  void writeConfiguration() const;
  int behindPort_;
  std::string principalPath_, homePath_;
};

}  // namespace pellary::bench
