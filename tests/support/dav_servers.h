// CalDAV servers of the test's own (Radicale, Xandikos, Cyrus IMAP, SabreDAV,
// SOGo, Calypso), each on 127.0.0.1 and a free port with a private folder,
// behind one shape so that a test can run on each; and a client nobody here
// wrote (the python caldav library) to read back what our client left on them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace pellary::testing {

enum class Transport { Http, Https };

// A request's outcome as another client (curl) sees it: the HTTP status (0
// when nothing answered) and the body.
struct DavReply {
  int status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status < 300; }
};

// A CalDAV server with one user, stopped at the end of its scope along with
// every process it started, its folder removed.
class DavServer {
 public:
  virtual ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  // "Radicale", "Xandikos", "Cyrus": for messages and test names.
  virtual std::string name() const = 0;
  // Starts it (again, on the same port and storage); false when it does not come up.
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // http://127.0.0.1:port, or https:// when it serves TLS.
  std::string origin() const;
  // The addresses a user would paste, spelled as the server spells them;
  // wellKnown is empty where the server leaves it to a web server in front.
  virtual std::string root() const { return origin() + "/"; }
  virtual std::string wellKnown() const { return origin() + "/.well-known/caldav"; }
  virtual std::string principal() const = 0;
  // The calendar home: where new calendars go.
  virtual std::string home() const = 0;
  // The calendars the server made for the user on its own, before any client.
  virtual std::vector<std::string> presetCalendars() const { return {}; }

  // Whether it takes only a Digest login.
  virtual bool digestLogin() const { return false; }

  // The self-signed certificate it serves over TLS, to trust; empty over http.
  std::string certificateFile() const;

  // A request as another client sends it, with the user, password and certificate.
  DavReply request(const std::string& method, const std::string& url, const std::string& body = {},
                   const std::vector<std::string>& headers = {}) const;
  // A calendar collection with a display name under home(): its URL (ending
  // in '/'), empty when the server refused.
  virtual std::string makeCalendar(const std::string& slug, const std::string& displayName) const;
  virtual bool deleteCollection(const std::string& url) const;
  // Stores iCalendar text at url, as another client would.
  bool put(const std::string& url, const std::string& icalendar) const;
  // The path part of one of the server's URLs: how its hrefs read.
  std::string hrefOf(const std::string& url) const;

 protected:
  DavServer(std::string user, std::string password, Transport transport);
  // Writes a self-signed certificate for 127.0.0.1 and its key into dir;
  // false when openssl failed.
  bool makeCertificate();
  // Runs argv in a process group of its own with output to log, until port
  // accepts; retried on other free ports when the port was taken meanwhile.
  // remake rewrites whatever names the port before each try.
  bool spawn(const std::function<std::vector<std::string>()>& argv, const fs::path& log,
             const std::function<void()>& remake = {});
  // Ends the server's process group and holds its port.
  void terminate();
  bool spawned() const { return pid_ > 0; }
  const fs::path& dir() const { return dir_.path(); }

  TempDir dir_;
  std::string user_, password_;
  Transport transport_;
  int port_ = 0;

 private:
  long pid_ = 0;
  int hold_ = -1;  // the port, held while stopped
};

// Radicale, user and password checked against an htpasswd file.
class RadicaleServer : public DavServer {
 public:
  explicit RadicaleServer(std::string user = "alice", std::string password = "secret",
                          Transport transport = Transport::Http);
  std::string name() const override { return "Radicale"; }
  bool start() override;
  void stop() override;
  bool running() const override { return spawned(); }
  // origin/user/, '@' spelled %40; it is the calendar home too.
  std::string principal() const override;
  std::string home() const override { return principal(); }
};

// Xandikos has no login of its own: it takes any user and password, and the
// user names the principal folder. Plain http only.
class XandikosServer : public DavServer {
 public:
  explicit XandikosServer(std::string user = "alice", std::string password = "secret");
  std::string name() const override { return "Xandikos"; }
  bool start() override;
  void stop() override;
  bool running() const override { return spawned(); }
  // origin/user/ ('@' as %40), home origin/user/calendars/.
  std::string principal() const override;
  std::string home() const override;
  // home/calendar/, made at the first start.
  std::vector<std::string> presetCalendars() const override;
};

// Cyrus IMAP's httpd under a master process of its own, with a private
// configuration, mail spool and SASL database; a user name with '@' lives in
// its own domain.
class CyrusServer : public DavServer {
 public:
  explicit CyrusServer(std::string user = "alice", std::string password = "secret",
                       Transport transport = Transport::Http);
  std::string name() const override { return "Cyrus"; }
  bool start() override;
  void stop() override;
  bool running() const override { return spawned(); }
  // origin/dav/principals/user/USER/, '@' as it is.
  std::string principal() const override;
  // origin/dav/calendars/user/USER/.
  std::string home() const override;
  // home/Default/, made at the user's first login.
  std::vector<std::string> presetCalendars() const override;

 private:
  void writeConfiguration();
  bool provisionUser();
  bool provisioned_ = false;
};

// SabreDAV 1.8's own classes under PHP's built-in web server, on a SQLite
// file, with Basic or Digest login (its stock set-up). Plain http only.
class SabreServer : public DavServer {
 public:
  SabreServer(std::string user, std::string password, bool digest);
  std::string name() const override { return digest_ ? "SabreDAV Digest" : "SabreDAV"; }
  bool digestLogin() const override { return digest_; }
  // SabreDAV 1.8 leaves /.well-known/caldav to the web server in front.
  std::string wellKnown() const override { return {}; }
  bool start() override;
  void stop() override;
  bool running() const override { return spawned(); }
  // origin/principals/USER/ ('@' as %40).
  std::string principal() const override;
  // origin/calendars/USER/.
  std::string home() const override;
  // home/calendar/, made with the database.
  std::vector<std::string> presetCalendars() const override;

 private:
  bool digest_;
};

// SOGo's sogod on a PostgreSQL cluster of its own (both as user sogo when
// run as root), its users in a SQL table; reached directly, without the web
// server a site puts in front of it. Plain http only.
class SogoServer : public DavServer {
 public:
  SogoServer(std::string user, std::string password);
  std::string name() const override { return "SOGo"; }
  // origin/SOGo/dav/: sogod serves nothing above it.
  std::string root() const override { return origin() + "/SOGo/dav/"; }
  std::string wellKnown() const override { return {}; }
  bool start() override;
  void stop() override;
  bool running() const override { return spawned(); }
  // origin/SOGo/dav/USER/.
  std::string principal() const override;
  // origin/SOGo/dav/USER/Calendar/.
  std::string home() const override;
  // home/personal/, made at the user's first login.
  std::vector<std::string> presetCalendars() const override;

 private:
  int databasePort_ = 0;
};

// Calypso: a git repository per calendar under a storage folder, its users
// in an htpasswd file (SHA-1), all in a configuration of its own. It makes
// and deletes no calendar over the wire (MKCALENDAR answers 201 and makes
// nothing, a calendar's DELETE answers 404): a calendar is a repository its
// owner makes or removes in the storage. Its ETags come without quotes; it closes each connection after
// its answer. Plain http only.
class CalypsoServer : public DavServer {
 public:
  CalypsoServer(std::string user, std::string password);
  std::string name() const override { return "Calypso"; }
  // Calypso leaves /.well-known/caldav to the web server in front.
  std::string wellKnown() const override { return {}; }
  bool start() override;
  void stop() override;
  bool running() const override { return spawned(); }
  // origin/USER/: the user's folder is principal and calendar home alike.
  std::string principal() const override;
  std::string home() const override { return principal(); }
  // home/calendar/, made with the storage.
  std::vector<std::string> presetCalendars() const override;
  // A repository named after the display name (Calypso shows a calendar's
  // folder name as its name), as its owner makes one.
  std::string makeCalendar(const std::string& slug, const std::string& displayName) const override;
  // The repository removed, as its owner removes one.
  bool deleteCollection(const std::string& url) const override;

 private:
  bool makeRepository(const fs::path& folder) const;
  fs::path storage() const { return dir() / "calendars"; }
};

enum class DavKind { Radicale, Xandikos, Cyrus, Sabre, SabreDigest, Sogo, Calypso };
// The kinds every CalDAV suite runs on.
std::vector<DavKind> davKinds();
// Every server the program is tried on, for the walks that prove it on each.
std::vector<DavKind> allDavKinds();
std::string davKindName(DavKind kind);
// Names the kind in a failed parameterised test's message.
void PrintTo(DavKind kind, std::ostream* os);
// Whether the server's program is installed.
bool davServerInstalled(DavKind kind);
// A server of that kind, not started. Https on Xandikos gives nullptr.
std::unique_ptr<DavServer> makeDavServer(DavKind kind, const std::string& user = "alice",
                                         const std::string& password = "secret", Transport transport = Transport::Http);

// What the python caldav library reads from an account or a calendar.
struct LibraryEvent {
  std::string href, uid, summary;
  std::string dtstart;  // YYYY-MM-DD, the day of a timed start too
  bool allDay = false;
  std::vector<std::string> categories;
  std::string raw;  // the item's text as the library holds it (lines end in \n)
};
struct LibraryCalendar {
  std::string url, displayName;
  std::vector<LibraryEvent> events;
  const LibraryEvent* byUid(const std::string& uid) const;
};
struct LibraryRead {
  std::string error;  // empty when it read
  std::vector<LibraryCalendar> calendars;
  bool ok() const { return error.empty(); }
  const LibraryCalendar* byName(const std::string& displayName) const;
};
// The account at url (root, well-known address, principal or home): its
// principal's calendars and their events. caFile, when given, is the one
// certificate trusted.
LibraryRead readWithCaldavLibrary(const std::string& url, const std::string& user, const std::string& password,
                                  const std::string& caFile = {});
// One calendar collection and its events.
LibraryRead readCalendarWithCaldavLibrary(const std::string& url, const std::string& user, const std::string& password,
                                          const std::string& caFile = {});

}  // namespace pellary::testing
