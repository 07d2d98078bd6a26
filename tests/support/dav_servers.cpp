/*
 * Starts real CalDAV servers of several kinds on loopback ports for tests, each as a forked child
 * that leads its own process group, and talks to them through curl or, for reading back, a Python
 * script built on the caldav library. DavServer holds the shared life cycle: spawn picks a port,
 * runs the argv a subclass builds, and waits until a process of the new group is seen listening
 * there; terminate stops the whole group. Each subclass prepares its folder in its constructor,
 * says where its principal, calendar home and preset calendars lie, and may override how calendars
 * are made and deleted. makeDavServer returns null for a transport a kind does not offer.
 */
#include "support/dav_servers.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/text/markup.h"

namespace pellary::testing {

namespace {

// A loopback request must never reach a proxy the machine names.
const std::map<std::string, std::string> kNoProxy = {{"no_proxy", "127.0.0.1,localhost"},
                                                     {"NO_PROXY", "127.0.0.1,localhost"}};

// As the servers spell a user in a path: everything but the unreserved
// characters percent-encoded, so '@' reads %40.
std::string pathSegment(const std::string& s) {
  // Upper-case hex digits, indexed by each half of a byte that is not unreserved.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Letters, digits, '-', '.', '_' and '~' pass as they are; anything else, including each byte
    // of a multibyte character, becomes three characters, so "a b" reads "a%20b".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      // High half first: '@' is 0x40, giving '4' then '0'.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A name with a slash is checked as given; otherwise each directory of PATH is tried in order,
// with "/usr/bin:/bin" when PATH is unset.
bool installed(const char* program) {
  if (std::string(program).find('/') != std::string::npos) return ::access(program, X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // Using <= lets the entry after the last colon be tried too: for "/a:/b" the candidates are
  // "/a/prog" then "/b/prog".
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    // No colon left means this entry runs to the end of the string.
    if (colon == std::string::npos) colon = dirs.size();
    const std::string candidate = dirs.substr(at, colon - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

// Polling step for the waits in spawn, terminate and provisionUser; it blocks only the calling
// thread.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The inodes of the sockets listening on the loopback port (IPv4 or IPv6).
std::set<std::string> listeningInodes(int port) {
  // The port as the kernel tables write it, four upper-case hex digits after a colon: port 8080
  // gives ":1F90". The buffer holds the colon, at most four digits for ports up to 65535, and the
  // terminator.
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  std::set<std::string> inodes;
  // Both tables are read, so a server bound to an IPv6 address is found as well.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Fields in the order the kernel prints them; only state, local address and inode are used.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // "0A" is the listening state in these tables; the local address ends in ":PORT", so only
      // its last five characters are compared, whatever address comes before.
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) inodes.insert(inode);
    }
  }
  return inodes;
}

// Whether a process of the group holds a socket listening on the port: a
// port that accepts may belong to another test's server that took the same
// free port first, while ours failed to bind it.
bool groupListensOn(pid_t group, int port) {
  // With no listening socket on the port at all, /proc is not walked.
  const std::set<std::string> inodes = listeningInodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  // Each numeric entry of /proc is a process; an iterator error ends the walk quietly, since
  // processes may vanish while it runs.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    // getpgid gives -1 for a process that has already gone, which never equals a real group.
    if (::getpgid(pid_t(std::atoi(name.c_str()))) != group) continue;
    std::error_code e2;
    for (fs::directory_iterator fd(it->path() / "fd", e2), fdEnd; !e2 && fd != fdEnd; fd.increment(e2)) {
      std::error_code e3;
      // A socket descriptor links to "socket:[INODE]"; the eight-character prefix and the closing
      // bracket are cut, so "socket:[12345]" looks up "12345".
      const std::string target = fs::read_symlink(fd->path(), e3).string();
      if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) return true;
    }
  }
  return false;
}

}  // namespace

// Only stores the settings; port_ stays 0 until spawn chooses one.
DavServer::DavServer(std::string user, std::string password, Transport transport)
    : user_(std::move(user)), password_(std::move(password)), transport_(transport) {}

// terminate runs first so the group is gone, then the descriptor terminate may have just taken is
// closed.
DavServer::~DavServer() {
  terminate();
  if (hold_ >= 0) ::close(hold_);
}

std::string DavServer::origin() const {
  // Always the IPv4 loopback address; the scheme follows the transport and the port is whatever
  // spawn chose.
  return std::string(transport_ == Transport::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string DavServer::certificateFile() const {
  // Empty for plain HTTP; request and the server arguments use it only when the transport is
  // HTTPS.
  return transport_ == Transport::Https ? (dir() / "cert.pem").string() : std::string();
}

// Writes key.pem and cert.pem into the folder; the same certificate is the CA file curl is told to
// trust.
bool DavServer::makeCertificate() {
  // An EC key is made in milliseconds; subjectAltName is what clients match 127.0.0.1 against.
  ToolRun r = runTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-keyout", (dir() / "key.pem").string(), "-out", (dir() / "cert.pem").string(),
                                  "-days", "7", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  // A failed openssl run is recorded as a test failure, not thrown; the return value tells the
  // caller.
  if (r.exitCode != 0) ADD_FAILURE() << "openssl: " << r.err;
  return r.exitCode == 0;
}

// Sends one request through curl and splits curl's output into body and status.
DavReply DavServer::request(const std::string& method, const std::string& url, const std::string& body,
                            const std::vector<std::string>& headers) const {
  // -w prints a newline and the status code after the body, so the last line of the output is the
  // status.
  std::vector<std::string> args = {"-s", "-u", user_ + ":" + password_, "-X", method, "-w", "\n%{http_code}"};
  if (transport_ == Transport::Https) args.insert(args.end(), {"--cacert", certificateFile()});
  // With digestLogin true, curl answers a digest challenge instead of sending basic credentials.
  if (digestLogin()) args.push_back("--digest");
  for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
  // --data-raw: a body is never read as a file name, whatever it starts with.
  if (!body.empty()) args.insert(args.end(), {"--data-raw", body});
  args.push_back(url);
  ToolRun r = runTool("curl", args, kNoProxy);
  DavReply reply;
  // The last newline separates the two: output "<multistatus/>\n207" gives body "<multistatus/>"
  // and status 207. Without any newline the reply keeps its defaults.
  const size_t nl = r.out.rfind('\n');
  if (nl == std::string::npos) return reply;
  reply.status = std::atoi(r.out.c_str() + nl + 1);
  reply.body = r.out.substr(0, nl);
  return reply;
}

std::string DavServer::makeCalendar(const std::string& slug, const std::string& displayName) const {
  // Calendars are made directly under the calendar home, named by the slug with a closing slash.
  const std::string url = home() + slug + "/";
  DavReply r =
      request("MKCALENDAR", url,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:mkcalendar xmlns:D=\"DAV:\" "
              "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>" +
                  platform::text::markupEscaped(displayName) + "</D:displayname></D:prop></D:set></C:mkcalendar>",
              {"Content-Type: application/xml; charset=utf-8"});
  // A refusal is recorded and an empty string returned, which callers can test before using the
  // URL.
  if (!r.ok()) {
    ADD_FAILURE() << name() << " refused MKCALENDAR " << url << ": " << r.status << " " << r.body;
    return {};
  }
  return url;
}

// Same credentials and transport as every other request; success is whatever ok() accepts.
bool DavServer::deleteCollection(const std::string& url) const { return request("DELETE", url).ok(); }

bool DavServer::put(const std::string& url, const std::string& icalendar) const {
  // The iCalendar text goes out verbatim through --data-raw under a text/calendar type.
  return request("PUT", url, icalendar, {"Content-Type: text/calendar; charset=utf-8"}).ok();
}

// The path part of a URL, as a server writes it in href elements.
std::string DavServer::hrefOf(const std::string& url) const {
  const std::string o = origin();
  if (url.compare(0, o.size(), o) == 0) return url.substr(o.size());
  const size_t scheme = url.find("://");
  // Other URLs keep everything from the first slash after "://"; a URL with no path gives "/".
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// Starts the server, retrying on new ports, and returns true only once a process of its group
// listens on port_.
bool DavServer::spawn(const std::function<std::vector<std::string>()>& argv, const fs::path& log,
                      const std::function<void()>& remake) {
  // Any earlier run is stopped first, so a restart never leaves two groups.
  terminate();
  // Five attempts in all; a failed one stops its child before the next.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The descriptor terminate took from holdPort is given up just before the port is used again.
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    // The first attempt keeps a port already set, so a restart serves the same origin and earlier
    // URLs still hold; later attempts take a new port, since the old one may have been taken by
    // another process.
    if (port_ == 0 || attempt > 0) port_ = freePort();
    // remake runs after the port is chosen, so files that name the port, such as Cyrus'
    // configuration, match it.
    if (remake) remake();
    // args must outlive the fork, because cargs points into its strings.
    const std::vector<std::string> args = argv();
    std::vector<char*> cargs;
    for (const std::string& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    // Opened before the fork: the child only duplicates descriptors.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Both descriptors are close-on-exec; the dup2 copies onto 0, 1 and 2 are not, so the server
    // keeps only those.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    // The child leads a new group, reads /dev/null, writes both streams to the log and becomes the
    // server; 127 marks an exec that failed.
    if (pid == 0) {
      ::setpgid(0, 0);  // a server's own children go with it at the stop
      if (null >= 0) ::dup2(null, 0);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::execvp(cargs[0], cargs.data());
      ::_exit(127);
    }
    // The parent closes its copies whether or not the fork worked.
    if (out >= 0) ::close(out);
    if (null >= 0) ::close(null);
    // A failed fork gives up at once, without further attempts.
    if (pid < 0) return false;
    ::setpgid(pid, pid);  // here too, so that a stop right away finds the group
    pid_ = pid;
    // Python servers take a second or two to import their modules.
    for (int i = 0; i < 600; ++i) {
      // Accepting alone is not enough: the port could be another test's server; the group check
      // ties it to this child. Up to 600 checks 50 ms apart, about 30 seconds.
      if (portAccepts(port_) && groupListensOn(pid, port_)) return true;
      int status = 0;
      // A child that already ended cannot become ready: it is reaped here and pid_ cleared, so the
      // terminate below does nothing and the next attempt takes a new port.
      if (::waitpid(pid, &status, WNOHANG) == pid) {  // the port was taken meanwhile, or it cannot start
        pid_ = 0;
        break;
      }
      sleepMs(50);
    }
    // Reached on timeout with the child still running, or after it ended, when this returns at
    // once.
    terminate();
  }
  return false;
}

// Stops the whole group: SIGTERM, up to 100 polls 50 ms apart (about five seconds), then SIGKILL
// if the leader still runs.
void DavServer::terminate() {
  // Nothing to stop before spawn or after an earlier terminate.
  if (pid_ <= 0) return;
  const pid_t pid = pid_t(pid_);
  ::kill(-pid, SIGTERM);
  int status = 0;
  // waitpid with WNOHANG returns 0 while the leader still runs, so the loop ends as soon as it has
  // been reaped.
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) sleepMs(50);
  // Once the leader has been reaped this returns -1, not 0, so no SIGKILL and no blocking wait
  // follow.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // Children the leader left behind (Cyrus' httpd) go too.
  ::kill(-pid, SIGKILL);
  // Cleared so a second call, from stop and then the destructor, does nothing.
  pid_ = 0;
  // While stopped, hold_ keeps what holdPort returns for the port; spawn and the destructor close
  // it again.
  if (hold_ < 0) hold_ = holdPort(port_);
}

// Radicale

RadicaleServer::RadicaleServer(std::string user, std::string password, Transport transport)
    : DavServer(std::move(user), std::move(password), transport) {
  // -c makes the file, -b takes the password from the command line, -m stores an MD5 hash,
  // matching the md5 encryption Radicale is started with.
  ToolRun r = runTool("htpasswd", {"-m", "-b", "-c", (dir() / "users").string(), user_, password_});
  if (r.exitCode != 0) ADD_FAILURE() << "htpasswd: " << r.err;
  fs::create_directories(dir() / "storage");
  // The key and certificate are made only for HTTPS.
  if (transport_ == Transport::Https) makeCertificate();
}

// The user is percent-encoded here, so a user with '@' reads "%40" in the path.
std::string RadicaleServer::principal() const { return origin() + "/" + pathSegment(user_) + "/"; }

// Radicale gets its whole setup on the command line: the loopback address with the chosen port,
// the storage folder and the htpasswd login.
bool RadicaleServer::start() {
  return spawn(
      [this] {
        std::vector<std::string> a = {"radicale",
                                      "--config",
                                      "",
                                      "--server-hosts",
                                      "127.0.0.1:" + std::to_string(port_),
                                      "--storage-filesystem-folder",
                                      (dir() / "storage").string(),
                                      "--auth-type",
                                      "htpasswd",
                                      "--auth-htpasswd-filename",
                                      (dir() / "users").string(),
                                      "--auth-htpasswd-encryption",
                                      "md5",
                                      "--logging-level",
                                      "warning"};
        // The TLS options name the pair makeCertificate wrote.
        if (transport_ == Transport::Https)
          a.insert(a.end(), {"--server-ssl", "True", "--server-certificate", certificateFile(), "--server-key",
                             (dir() / "key.pem").string()});
        return a;
      },
      dir() / "radicale.log");
}

void RadicaleServer::stop() { terminate(); }

// Xandikos

XandikosServer::XandikosServer(std::string user, std::string password)
    : DavServer(std::move(user), std::move(password), Transport::Http) {}

// Percent-encoded user, as for Radicale.
std::string XandikosServer::principal() const { return origin() + "/" + pathSegment(user_) + "/"; }
// home and the preset calendar follow the layout that --defaults makes.
std::string XandikosServer::home() const { return principal() + "calendars/"; }
std::vector<std::string> XandikosServer::presetCalendars() const { return {home() + "calendar/"}; }

bool XandikosServer::start() {
  // --defaults makes the principal's calendar home and one calendar in it, once.
  return spawn(
      [this] {
        // Data in the folder, listening on loopback only, at the port spawn chose.
        return std::vector<std::string>{"xandikos",
                                        "-d",
                                        (dir() / "data").string(),
                                        "-l",
                                        "127.0.0.1",
                                        "-p",
                                        std::to_string(port_),
                                        "--defaults",
                                        "--current-user-principal",
                                        "/" + user_ + "/"};
      },
      dir() / "xandikos.log");
}

void XandikosServer::stop() { terminate(); }

// Cyrus

namespace {
// Fixed install location; davServerInstalled checks the same paths.
constexpr const char* kCyrusBin = "/usr/lib/cyrus/bin";
// Used only for the IMAP CREATE in provisionUser, and listed under admins in imapd.conf.
constexpr const char* kCyrusAdmin = "pellary-admin";
constexpr const char* kCyrusAdminPassword = "admin-secret";

// Cyrus drops root for its own user, who must then own every file it reads or writes.
void handToCyrus(const fs::path& dir) {
  // Only root can change owners; a run as another user keeps its own, and writeConfiguration names
  // it as cyrus_user instead.
  if (::geteuid() != 0) return;
  const passwd* pw = ::getpwnam("cyrus");
  if (!pw) return;
  ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
  std::error_code ec;
  // lchown changes links themselves, not their targets; an iterator error ends the walk quietly.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    ::lchown(it->path().c_str(), pw->pw_uid, pw->pw_gid);
}

// The SASL login: a user name with '@' is its local part in the domain's realm.
bool saslUser(const fs::path& db, const std::string& user, const std::string& password) {
  // saslpasswd2 -p reads the password from its input, which runTool does not feed.
  std::vector<std::string> args = {"-c", "printf '%s' \"$PW\" | saslpasswd2 -c -p -f \"$@\"", "sh", db.string()};
  // The last '@' splits the name: "x@y" becomes realm "y" through -u and user "x"; a name without
  // '@' is passed whole.
  const size_t at = user.rfind('@');
  if (at != std::string::npos) args.insert(args.end(), {"-u", user.substr(at + 1)});
  args.push_back(at == std::string::npos ? user : user.substr(0, at));
  // The password reaches the shell only through PW, and printf feeds it to saslpasswd2's input;
  // "sh" becomes $0 and the database path, realm option and name become "$@".
  ToolRun r = runTool("sh", args, {{"PW", password}});
  if (r.exitCode != 0) ADD_FAILURE() << "saslpasswd2: " << r.err;
  return r.exitCode == 0;
}
}  // namespace

// Makes the folders, adds the test user and the administrator to one SASL database, and a
// certificate for HTTPS; the configuration waits for start, since it names the port.
CyrusServer::CyrusServer(std::string user, std::string password, Transport transport)
    : DavServer(std::move(user), std::move(password), transport) {
  fs::create_directories(dir() / "conf" / "socket");
  fs::create_directories(dir() / "spool");
  saslUser(dir() / "sasldb2", user_, password_);
  saslUser(dir() / "sasldb2", kCyrusAdmin, kCyrusAdminPassword);
  if (transport_ == Transport::Https) makeCertificate();
}

// The user stands unencoded in Cyrus' paths, unlike the other kinds.
std::string CyrusServer::principal() const { return origin() + "/dav/principals/user/" + user_ + "/"; }
std::string CyrusServer::home() const { return origin() + "/dav/calendars/user/" + user_ + "/"; }
std::vector<std::string> CyrusServer::presetCalendars() const { return {home() + "Default/"}; }

// Writes imapd.conf and cyrus.conf for the current port_; spawn calls it through remake before
// every attempt.
void CyrusServer::writeConfiguration() {
  const std::string d = dir().string();
  // Every path points into the server's folder.
  const std::vector<std::string> lines = {
      "configdirectory: " + d + "/conf",
      "partition-default: " + d + "/spool",
      "defaultpartition: default",
      // What the system's configuration keeps under /run stays in the folder too.
      "proc_path: " + d + "/conf/proc",
      "mboxname_lockpath: " + d + "/conf/lock",
      "lmtpsocket: " + d + "/conf/socket/lmtp",
      "idlesocket: " + d + "/conf/socket/idle",
      "notifysocket: " + d + "/conf/socket/notify",
      std::string("admins: ") + kCyrusAdmin,
      // alice@example.org is user alice of domain example.org.
      "virtdomains: userid",
      "unixhierarchysep: yes",
      "sasl_pwcheck_method: auxprop",
      "sasl_auxprop_plugin: sasldb",
      "sasl_sasldb_path: " + d + "/sasldb2",
      "sasl_mech_list: PLAIN LOGIN",
      "allowplaintext: yes",
      "httpallowplaintext: 1",
      "httpmodules: caldav",
      "syslog_prefix: pellary-cyrus",
  };
  std::string imapd;
  for (const std::string& line : lines) imapd += line + "\n";
  // The TLS pair is named only for HTTPS.
  if (transport_ == Transport::Https)
    imapd += "tls_server_cert: " + certificateFile() + "\ntls_server_key: " + d + "/key.pem\n";
  if (::geteuid() != 0) {
    // Not root: it cannot become user cyrus, so it stays who we are.
    if (const passwd* pw = ::getpwuid(::geteuid())) imapd += std::string("cyrus_user: ") + pw->pw_name + "\n";
  }
  writeFile(dir() / "imapd.conf", imapd);
  // conf is added to each command, so every Cyrus program reads the same imapd.conf.
  const std::string bin = kCyrusBin, conf = " -C " + d + "/imapd.conf";
  // " -s" is added to httpd's command only for HTTPS.
  const std::string tls = transport_ == Transport::Https ? " -s" : "";
  // master runs ctl_cyrusdb -r once at START, then serves http on the loopback port and imap on a
  // socket file; prefork=0 starts no service process before a connection.
  const std::vector<std::string> master = {
      "START {",
      "  recover cmd=\"" + bin + "/ctl_cyrusdb" + conf + " -r\"",
      "}",
      "SERVICES {",
      "  http cmd=\"" + bin + "/httpd" + tls + conf + "\" listen=\"127.0.0.1:" + std::to_string(port_) + "\" prefork=0",
      // IMAP only for the administrator's CREATE, on a socket in the folder: no second port.
      "  imap cmd=\"" + bin + "/imapd" + conf + "\" listen=\"" + d + "/imap.sock\" prefork=0",
      "}",
      "EVENTS {",
      "}",
      "DAEMON {",
      "}",
  };
  std::string services;
  for (const std::string& line : master) services += line + "\n";
  writeFile(dir() / "cyrus.conf", services);
  // Last, so the files just written belong to cyrus as well.
  handToCyrus(dir());
}

// Makes the mailbox once per object, then checks the calendar home with a PROPFIND at every start.
bool CyrusServer::provisionUser() {
  // The user's mailbox first: without it httpd answers every request 500.
  if (!provisioned_) {
    // '/' separates the parts, as unixhierarchysep sets.
    const std::string mailbox = "user/" + user_;
    ToolRun r;
    // spawn waits only for the HTTP port, so the IMAP socket may not answer yet; CREATE is tried
    // up to 100 times 100 ms apart, about ten seconds.
    for (int i = 0; i < 100; ++i) {
      r = runTool("curl", {"-s", "-S", "--unix-socket", (dir() / "imap.sock").string(), "imap://localhost/", "-u",
                           std::string(kCyrusAdmin) + ":" + kCyrusAdminPassword, "-X", "CREATE " + mailbox});
      if (r.exitCode == 0) break;
      sleepMs(100);
    }
    if (r.exitCode != 0) {
      ADD_FAILURE() << "Cyrus: CREATE " << mailbox << ": " << r.err;
      return false;
    }
    // A restart keeps the spool, so the mailbox is not made again.
    provisioned_ = true;
  }
  // The user's first request makes the calendar home and its Default calendar.
  DavReply home = request("PROPFIND", this->home(),
                          "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
                          "</D:prop></D:propfind>",
                          {"Depth: 0", "Content-Type: application/xml"});
  // Only 207 Multi-Status counts as success.
  if (home.status != 207) ADD_FAILURE() << "Cyrus: PROPFIND " << this->home() << ": " << home.status << home.body;
  return home.status == 207;
}

// writeConfiguration is passed as remake, so the port in cyrus.conf is the one spawn waits on.
bool CyrusServer::start() {
  const bool up = spawn(
      [this] {
        return std::vector<std::string>{
            std::string(kCyrusBin) + "/master", "-C", (dir() / "imapd.conf").string(), "-M",
            (dir() / "cyrus.conf").string(),    "-p", (dir() / "master.pid").string(), "-D"};
      },
      dir() / "master.log", [this] { writeConfiguration(); });
  // A server that runs but cannot be provisioned is stopped, so a false return never leaves a
  // group running.
  if (up && provisionUser()) return true;
  terminate();
  return false;
}

void CyrusServer::stop() { terminate(); }

// SabreDAV

namespace {
constexpr const char* kSabreServer = R"php(<?php
// SabreDAV's CalDAV classes on the SQLite file beside this script.
error_reporting(E_ALL & ~E_DEPRECATED & ~E_NOTICE & ~E_WARNING);
require_once 'Sabre/autoload.php';
$settings = json_decode(file_get_contents(__DIR__ . '/settings.json'), true);
$pdo = new PDO('sqlite:' . __DIR__ . '/db.sqlite');
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$pdo->setAttribute(PDO::ATTR_TIMEOUT, 60);
class OneUser extends \Sabre\DAV\Auth\Backend\AbstractBasic {
    public $user; public $password;
    protected function validateUserPass($username, $password) {
        return $username === $this->user && $password === $this->password;
    }
}
if ($settings['digest']) {
    $auth = new \Sabre\DAV\Auth\Backend\PDO($pdo);
} else {
    $auth = new OneUser();
    $auth->user = $settings['user'];
    $auth->password = $settings['password'];
}
$principals = new \Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$calendars = new \Sabre\CalDAV\Backend\PDO($pdo);
$server = new \Sabre\DAV\Server(array(
    new \Sabre\CalDAV\Principal\Collection($principals),
    new \Sabre\CalDAV\CalendarRootNode($principals, $calendars),
));
$server->setBaseUri('/');
$server->addPlugin(new \Sabre\DAV\Auth\Plugin($auth, 'SabreDAV'));
$server->addPlugin(new \Sabre\DAVACL\Plugin());
$server->addPlugin(new \Sabre\CalDAV\Plugin());
$server->exec();
)php";

// The tables of the package's SQLite examples, the user, its principal and one calendar.
constexpr const char* kSabreSetup = R"php(<?php
$s = json_decode(file_get_contents($argv[1] . '/settings.json'), true);
$pdo = new PDO('sqlite:' . $argv[1] . '/db.sqlite');
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$pdo->exec('CREATE TABLE calendarobjects (id integer primary key asc, calendardata blob, uri text, calendarid integer,
  lastmodified integer, etag text, size integer, componenttype text, firstoccurence integer, lastoccurence integer)');
$pdo->exec('CREATE TABLE calendars (id integer primary key asc, principaluri text, displayname text, uri text,
  ctag integer, description text, calendarorder integer, calendarcolor text, timezone text, components text,
  transparent bool)');
$pdo->exec('CREATE TABLE principals (id INTEGER PRIMARY KEY ASC, uri TEXT, email TEXT, displayname TEXT,
  vcardurl TEXT, UNIQUE(uri))');
$pdo->exec('CREATE TABLE groupmembers (id INTEGER PRIMARY KEY ASC, principal_id INTEGER, member_id INTEGER,
  UNIQUE(principal_id, member_id))');
$pdo->exec('CREATE TABLE users (id integer primary key asc, username TEXT, digesta1 TEXT, UNIQUE(username))');
$principal = 'principals/' . $s['user'];
$pdo->prepare('INSERT INTO principals (uri, email, displayname) VALUES (?, ?, ?)')
    ->execute(array($principal, $s['user'], $s['user']));
$pdo->prepare('INSERT INTO users (username, digesta1) VALUES (?, ?)')
    ->execute(array($s['user'], md5($s['user'] . ':SabreDAV:' . $s['password'])));
$pdo->prepare("INSERT INTO calendars (principaluri, displayname, uri, ctag, components) VALUES (?, 'Calendar', 'calendar', 1, 'VEVENT,VTODO')")
    ->execute(array($principal));
)php";
}  // namespace

// Writes the settings and both scripts and fills the database once, here; start only serves it.
SabreServer::SabreServer(std::string user, std::string password, bool digest)
    : DavServer(std::move(user), std::move(password), Transport::Http), digest_(digest) {
  // digest_ goes in as a JSON boolean, read by server.php.
  QJsonObject settings{
      {"user", QString::fromStdString(user_)}, {"password", QString::fromStdString(password_)}, {"digest", digest_}};
  writeFile(dir() / "settings.json", QJsonDocument(settings).toJson().toStdString());
  writeFile(dir() / "server.php", kSabreServer);
  writeFile(dir() / "setup.php", kSabreSetup);
  // The folder is argv[1], where setup.php reads settings.json and creates db.sqlite.
  ToolRun r = runTool("php", {(dir() / "setup.php").string(), dir().string()});
  if (r.exitCode != 0) ADD_FAILURE() << "SabreDAV's database: " << r.out << r.err;
}

// The paths follow the principals and calendars collections server.php mounts at '/'.
std::string SabreServer::principal() const { return origin() + "/principals/" + pathSegment(user_) + "/"; }
std::string SabreServer::home() const { return origin() + "/calendars/" + pathSegment(user_) + "/"; }
// The one calendar setup.php inserts, with uri "calendar".
std::vector<std::string> SabreServer::presetCalendars() const { return {home() + "calendar/"}; }

bool SabreServer::start() {
  // PHP's server takes several requests at once only with workers of its own.
  return spawn(
      [this] {
        // env sets the worker count for php alone; -t makes the folder the document root and
        // server.php the router for every request.
        return std::vector<std::string>{
            "env", "PHP_CLI_SERVER_WORKERS=4",           "php", "-d",           "display_errors=stderr",
            "-S",  "127.0.0.1:" + std::to_string(port_), "-t",  dir().string(), (dir() / "server.php").string()};
      },
      dir() / "php.log");
}

void SabreServer::stop() { terminate(); }

// SOGo

namespace {
// davServerInstalled checks postgres under the same path.
constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

// Run as root, PostgreSQL and sogod refuse to start: both run as user sogo,
// who then owns the folder.
std::vector<std::string> asSogo(std::vector<std::string> argv) {
  // Not root: the command stays as it is.
  if (::geteuid() != 0) return argv;
  // setpriv sets real and effective user and group to sogo with its groups, then runs the rest of
  // argv.
  argv.insert(argv.begin(), {"setpriv", "--reuid=sogo", "--regid=sogo", "--init-groups", "--"});
  return argv;
}
// As handToCyrus, for user sogo; called before initdb and again after start writes its files.
void handToSogo(const fs::path& dir) {
  if (::geteuid() != 0) return;
  const passwd* pw = ::getpwnam("sogo");
  if (!pw) return;
  ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    ::lchown(it->path().c_str(), pw->pw_uid, pw->pw_gid);
}
}  // namespace

SogoServer::SogoServer(std::string user, std::string password)
    : DavServer(std::move(user), std::move(password), Transport::Http) {
  // The folder must belong to sogo before initdb, which runs as sogo when the tests run as root.
  handToSogo(dir());
  std::vector<std::string> initdb = asSogo(
      {std::string(kPostgresBin) + "/initdb", "-D", (dir() / "pg").string(), "-A", "trust", "-U", "sogo", "--no-sync"});
  // runTool takes the program apart from its arguments, so the first element, setpriv or initdb
  // itself, is split off.
  const std::string program = initdb.front();
  initdb.erase(initdb.begin());
  // Trust authentication for user sogo means later connections need no password; --no-sync skips
  // flushing to disk.
  ToolRun r = runTool(program, initdb, {}, 120000);
  if (r.exitCode != 0) ADD_FAILURE() << "initdb: " << r.out << r.err;
}

// The user stands unencoded in SOGo's paths.
std::string SogoServer::principal() const { return origin() + "/SOGo/dav/" + user_ + "/"; }
std::string SogoServer::home() const { return principal() + "Calendar/"; }
// The calendar SOGo makes for each user.
std::vector<std::string> SogoServer::presetCalendars() const { return {home() + "personal/"}; }

// Writes a start script and the user table, spawns postgres and sogod as one group, and lets a
// first request make the user's folders.
bool SogoServer::start() {
  const std::string d = dir().string();
  // The database port is chosen once and kept across restarts; port_ alone is left to spawn.
  if (databasePort_ == 0) databasePort_ = freePort();
  // Each table URL below is this prefix with a table name appended.
  const std::string db = "postgresql://sogo@127.0.0.1:" + std::to_string(databasePort_) + "/sogo/";
  // The database first, made once, then sogod in its place: one process group for both.
  std::string script =
      "set -e\n"
      "B=" +
      std::string(kPostgresBin) +
      "\n"
      "$B/postgres -D '" +
      d + "/pg' -c listen_addresses=127.0.0.1 -p " + std::to_string(databasePort_) + " -c unix_socket_directories='" +
      d + "' -c fsync=off -c synchronous_commit=off -c full_page_writes=off > '" + d +
      "/pg.log' 2>&1 &\n"
      "i=0; until $B/pg_isready -q -h 127.0.0.1 -p " +
      std::to_string(databasePort_) +
      "; do i=$((i+1)); [ $i -lt 600 ] || exit 1; sleep 0.1; done\n"
      "if [ ! -e '" +
      d +
      "/made' ]; then\n"
      "  $B/createdb -h 127.0.0.1 -p " +
      std::to_string(databasePort_) +
      " -U sogo sogo\n"
      "  $B/psql -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
      std::to_string(databasePort_) + " -U sogo sogo -f '" + d +
      "/users.sql'\n"
      "  touch '" +
      d +
      "/made'\n"
      "fi\n"
      // A pid file left by the run before would keep sogod from starting.
      "rm -f '" +
      d +
      "/sogo.pid'\n"
      "exec \"$@\"\n";
  // The script waits for up to 600 pg_isready checks 0.1 s apart, about a minute; the "made" file
  // marks the database as filled, so createdb and users.sql run only at the first start; exec puts
  // sogod in place of the shell, so it leads the group terminate kills.
  writeFile(dir() / "start.sh", script);
  const std::string uid = user_;
  // An SQL string literal with single quotes doubled: a'b becomes 'a''b'.
  auto quoted = [](const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  // Rewritten at every start but read only by the first; c_password carries a "{plain}" prefix,
  // alongside the user source's plain algorithm and prependPasswordScheme.
  writeFile(dir() / "users.sql",
            "CREATE TABLE sogo_users (c_uid VARCHAR(256) PRIMARY KEY, c_name VARCHAR(256), "
            "c_password VARCHAR(256), c_cn VARCHAR(256), mail VARCHAR(256));\n"
            "INSERT INTO sogo_users VALUES (" +
                quoted(uid) + ", " + quoted(uid) + ", " + quoted("{plain}" + password_) + ", " + quoted(uid) + ", " +
                quoted(uid) + ");\n");
  // Again, so start.sh and users.sql, written just now, belong to sogo.
  handToSogo(dir());
  const bool up = spawn(
      [this, d, db] {
        // sogod and its options follow start.sh as its "$@"; as root, asSogo puts setpriv before
        // sh, so the whole script runs as sogo.
        return asSogo({"sh",
                       (dir() / "start.sh").string(),
                       "/usr/sbin/sogod",
                       "-WONoDetach",
                       "YES",
                       "-WOLogFile",
                       "-",
                       "-WOPidFile",
                       d + "/sogo.pid",
                       "-WOPort",
                       "127.0.0.1:" + std::to_string(port_),
                       "-WOWorkersCount",
                       "4",
                       "-SOGoProfileURL",
                       db + "sogo_user_profile",
                       "-OCSFolderInfoURL",
                       db + "sogo_folder_info",
                       "-OCSSessionsFolderURL",
                       db + "sogo_sessions_folder",
                       "-OCSStoreURL",
                       db + "sogo_store",
                       "-OCSAclURL",
                       db + "sogo_acl",
                       "-OCSCacheFolderURL",
                       db + "sogo_cache_folder",
                       "-SOGoMemcachedHost",
                       "127.0.0.1:1",
                       "-SOGoTimeZone",
                       "UTC",
                       "-SOGoMailDomain",
                       "example.org",
                       "-SOGoUserSources",
                       "({type = sql; id = users; viewURL = \"" + db +
                           "sogo_users\"; canAuthenticate = YES; isAddressBook = NO; userPasswordAlgorithm = plain; "
                           "prependPasswordScheme = YES;})"});
      },
      dir() / "sogo.log");
  if (!up) return false;
  // The first request makes the user's folders; several at once race to make the same tables.
  DavReply first = request("PROPFIND", home(),
                           "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
                           "</D:prop></D:propfind>",
                           {"Depth: 1", "Content-Type: application/xml"});
  // Depth 1 asks for the home and its children; only 207 counts as success.
  if (first.status != 207) ADD_FAILURE() << "SOGo: PROPFIND " << home() << ": " << first.status << first.body;
  return first.status == 207;
}

void SogoServer::stop() { terminate(); }

// Calypso

namespace {
// Calypso's own files, all in the server's folder; the storage and the users
// are named here, the address on the command line.
constexpr const char* kCalypsoConfig = R"ini([server]
ssl = False
pidfile =
[acl]
type = htpasswd
personal = False
encryption = sha1
filename = @DIR@/users
[storage]
folder = @DIR@/calendars
)ini";

// Whether a name can be a calendar's folder as it stands.
bool plainName(const std::string& name) {
  // Empty names and names starting with '.' are refused, and only letters, digits, '-' and '_'
  // pass, so no '/' or ".." leads out of the user's folder: "Work-2" passes, "My Work" does not.
  if (name.empty() || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}
}  // namespace

CalypsoServer::CalypsoServer(std::string user, std::string password)
    : DavServer(std::move(user), std::move(password), Transport::Http) {
  // -s stores a SHA-1 hash, matching encryption = sha1 in the configuration.
  ToolRun r = runTool("htpasswd", {"-s", "-b", "-c", (dir() / "users").string(), user_, password_});
  if (r.exitCode != 0) ADD_FAILURE() << "htpasswd: " << r.err;
  std::string config = kCalypsoConfig;
  // Each pass replaces the first @DIR@ left, five characters long, until none is found.
  for (size_t at; (at = config.find("@DIR@")) != std::string::npos;) config.replace(at, 5, dir().string());
  writeFile(dir() / "config", config);
  // The user's folder and its preset calendar exist before the server first starts.
  fs::create_directories(storage() / user_);
  makeRepository(storage() / user_ / "calendar");
}

// A calendar is a folder holding a git repository with a marker file that sets is-calendar,
// committed once.
bool CalypsoServer::makeRepository(const fs::path& folder) const {
  fs::create_directories(folder);
  writeFile(folder / ".calypso-collection", "[collection]\nis-calendar = 1\n");
  // Calypso commits each change; the committer is named in the repository, whatever the machine's git knows.
  const std::string f = folder.string();
  // Steps run in order and the first failure stops the rest; args[2] names the git command that
  // failed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", f, "init", "-q"},
        std::vector<std::string>{"-C", f, "config", "user.name", "Calypso"},
        std::vector<std::string>{"-C", f, "config", "user.email", "calypso@example.org"},
        std::vector<std::string>{"-C", f, "add", ".calypso-collection"},
        std::vector<std::string>{"-C", f, "commit", "-q", "-m", "initialize new calendar"}}) {
    // HOME in the folder and no system configuration, so only the repository's own settings apply.
    ToolRun r = runTool("git", args, {{"HOME", dir().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    if (r.exitCode != 0) {
      ADD_FAILURE() << "git " << args[2] << " in " << f << ": " << r.out << r.err;
      return false;
    }
  }
  return true;
}

std::string CalypsoServer::principal() const { return origin() + "/" + pathSegment(user_) + "/"; }
std::vector<std::string> CalypsoServer::presetCalendars() const { return {home() + "calendar/"}; }

// Calendars are made on disk, not by request: the display name is the folder name if plainName
// accepts it, else the slug. "Work" gives home() + "Work/"; "My Work" with slug "w1" gives home()
// + "w1/".
std::string CalypsoServer::makeCalendar(const std::string& slug, const std::string& displayName) const {
  const std::string name = plainName(displayName) ? displayName : slug;
  // With neither name usable, or git failing, the result is an empty string.
  if (!plainName(name) || !makeRepository(storage() / user_ / name)) return {};
  return home() + name + "/";
}

// Removes the folder directly, after turning the URL back into a name under the user's folder.
bool CalypsoServer::deleteCollection(const std::string& url) const {
  // The path as Calypso reads it: percent-decoded, the user's folder first.
  const std::string path = hrefOf(url);
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // Only '%' followed by two hex digits is decoded, so "%2D" becomes '-' and a lone '%' stays.
    if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      decoded += char(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  const std::string folder = "/" + user_ + "/";
  // A path outside "/USER/" is refused.
  if (decoded.compare(0, folder.size(), folder) != 0) return false;
  std::string name = decoded.substr(folder.size());
  // One closing slash is dropped: "/u/Work/" gives "Work".
  if (!name.empty() && name.back() == '/') name.pop_back();
  if (!plainName(name)) return false;
  std::error_code ec;
  // True only when something was removed without error; a folder that is not there gives false.
  return fs::remove_all(storage() / user_ / name, ec) > 0 && !ec;
}

// env sets HOME, the configuration file and git's setting for calypso alone.
bool CalypsoServer::start() {
  // HOME names the folder, so that no configuration of the machine's user is read.
  return spawn(
      [this] {
        return std::vector<std::string>{"env",
                                        "HOME=" + dir().string(),
                                        "CALYPSO_CONFIG=" + (dir() / "config").string(),
                                        "GIT_CONFIG_NOSYSTEM=1",
                                        "calypso",
                                        "--foreground",
                                        "--no-ssl",
                                        "--host",
                                        "127.0.0.1",
                                        "--port",
                                        std::to_string(port_)};
      },
      dir() / "calypso.log");
}

void CalypsoServer::stop() { terminate(); }

// Kinds

std::vector<DavKind> davKinds() { return {DavKind::Radicale, DavKind::Xandikos, DavKind::Cyrus}; }
// Every kind; davKinds above returns the first three only.
std::vector<DavKind> allDavKinds() {
  return {DavKind::Radicale,    DavKind::Xandikos, DavKind::Cyrus,  DavKind::Sabre,
          DavKind::SabreDigest, DavKind::Sogo,     DavKind::Calypso};
}

// The names PrintTo shows for test parameters.
std::string davKindName(DavKind kind) {
  switch (kind) {
    case DavKind::Radicale: return "Radicale";
    case DavKind::Xandikos: return "Xandikos";
    case DavKind::Cyrus: return "Cyrus";
    case DavKind::Sabre: return "SabreDAV";
    case DavKind::SabreDigest: return "SabreDAVDigest";
    case DavKind::Sogo: return "SOGo";
    case DavKind::Calypso: return "Calypso";
  }
  // Reached only for a value outside the enumeration.
  return {};
}

// Googletest finds this by name to print a DavKind test parameter.
void PrintTo(DavKind kind, std::ostream* os) { *os << davKindName(kind); }

// Whether every program a kind starts is present; for SOGo run as root, setpriv and a sogo user
// are needed too, since asSogo switches to that user.
bool davServerInstalled(DavKind kind) {
  switch (kind) {
    case DavKind::Radicale: return installed("radicale") && installed("htpasswd");
    case DavKind::Xandikos: return installed("xandikos");
    case DavKind::Cyrus:
      return installed("/usr/lib/cyrus/bin/master") && installed("/usr/lib/cyrus/bin/httpd") &&
             installed("saslpasswd2");
    case DavKind::Sabre:
    // Both Sabre kinds need php and SabreDAV's autoloader at this system path.
    case DavKind::SabreDigest: return installed("php") && fs::exists("/usr/share/php/Sabre/autoload.php");
    case DavKind::Sogo:
      return installed("/usr/sbin/sogod") && installed("/usr/lib/postgresql/15/bin/postgres") &&
             (::geteuid() != 0 || (installed("setpriv") && ::getpwnam("sogo")));
    case DavKind::Calypso: return installed("calypso") && installed("htpasswd") && installed("git");
  }
  return false;
}

// Builds the server object; the constructors already write files and run tools, but nothing is
// started.
std::unique_ptr<DavServer> makeDavServer(DavKind kind, const std::string& user, const std::string& password,
                                         Transport transport) {
  switch (kind) {
    case DavKind::Radicale: return std::make_unique<RadicaleServer>(user, password, transport);
    case DavKind::Xandikos:
      // Only Radicale and Cyrus take HTTPS; the other kinds return null for it, which callers must
      // check.
      if (transport == Transport::Https) return nullptr;
      return std::make_unique<XandikosServer>(user, password);
    case DavKind::Cyrus: return std::make_unique<CyrusServer>(user, password, transport);
    case DavKind::Sabre:
    case DavKind::SabreDigest:
      if (transport == Transport::Https) return nullptr;
      // The digest kind differs only by the flag passed here.
      return std::make_unique<SabreServer>(user, password, kind == DavKind::SabreDigest);
    case DavKind::Sogo:
      if (transport == Transport::Https) return nullptr;
      return std::make_unique<SogoServer>(user, password);
    case DavKind::Calypso:
      if (transport == Transport::Https) return nullptr;
      return std::make_unique<CalypsoServer>(user, password);
  }
  return nullptr;
}

// The python caldav library

const LibraryEvent* LibraryCalendar::byUid(const std::string& uid) const {
  // The first event with a matching uid; the pointer stays valid only while events is unchanged.
  for (const LibraryEvent& e : events)
    if (e.uid == uid) return &e;
  return nullptr;
}

const LibraryCalendar* LibraryRead::byName(const std::string& displayName) const {
  // The first calendar with that display name, or null.
  for (const LibraryCalendar& c : calendars)
    if (c.displayName == displayName) return &c;
  return nullptr;
}

namespace {
// Runs the reading script and turns its JSON into a LibraryRead; every failure comes back in error
// rather than as an exception.
LibraryRead runLibrary(std::vector<std::string> args, const std::string& caFile) {
  // The CA file goes after the positional arguments.
  if (!caFile.empty()) args.insert(args.end(), {"--ca", caFile});
  // The script path becomes python's first argument.
  args.insert(args.begin(), PELLARY_CALDAV_READ_SCRIPT);
  // Debian's python, where python3-caldav is installed, whatever python3 comes first on PATH.
  ToolRun r = runTool("/usr/bin/python3", args, kNoProxy, 120000);
  LibraryRead read;
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &parseError);
  // Output that is not a JSON object, a traceback for instance, is kept whole with the exit code
  // in error.
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    read.error = "caldav_read.py exited " + std::to_string(r.exitCode) + ": " + r.out + r.err;
    return read;
  }
  const QJsonObject top = doc.object();
  // The script reports its own failures as an object with an "error" key.
  if (top.contains("error")) {
    read.error = top.value("error").toString().toStdString();
    return read;
  }
  // A missing key reads as an empty string.
  const auto str = [](const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); };
  for (const auto& c : top.value("calendars").toArray()) {
    const QJsonObject co = c.toObject();
    LibraryCalendar cal{str(co, "url"), str(co, "name"), {}};
    for (const auto& e : co.value("events").toArray()) {
      const QJsonObject eo = e.toObject();
      // categories starts empty and is filled from the array just below.
      LibraryEvent ev{
          str(eo, "href"), str(eo, "uid"), str(eo, "summary"), str(eo, "dtstart"), eo.value("allDay").toBool(), {},
          str(eo, "raw")};
      for (const auto& cat : eo.value("categories").toArray()) ev.categories.push_back(cat.toString().toStdString());
      cal.events.push_back(std::move(ev));
    }
    read.calendars.push_back(std::move(cal));
  }
  return read;
}
}  // namespace

LibraryRead readWithCaldavLibrary(const std::string& url, const std::string& user, const std::string& password,
                                  const std::string& caFile) {
  // Reads from the given URL with the given login.
  return runLibrary({url, user, password}, caFile);
}

LibraryRead readCalendarWithCaldavLibrary(const std::string& url, const std::string& user, const std::string& password,
                                          const std::string& caFile) {
  // The same as readWithCaldavLibrary, with the --calendar flag passed to the script.
  return runLibrary({url, user, password, "--calendar"}, caFile);
}

}  // namespace pellary::testing
