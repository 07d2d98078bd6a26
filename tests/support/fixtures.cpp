/*
 * Test helpers shared by the suites: a temporary folder that deletes itself, a fixture that points
 * the program's environment variables at folders under that folder and later puts the old values
 * back, file and clock helpers, a QProcess tool runner, loopback port helpers, and a small XML
 * scan for CalDAV replies. Every environment change goes through save and restore, which keep both
 * the old value and whether the variable was set at all. calendarResources runs curl through
 * runTool, then reads the reply with xmlElement and xmlText. SetUp must run before home() and its
 * siblings, since they read the TempDir it makes.
 */
#include "support/fixtures.h"

#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pellary::testing {

TempDir::TempDir() {
  // mkdtemp rewrites the six X characters in place, so the string's own buffer is passed; data()
  // gives a writable buffer since C++17.
  std::string tmpl = (fs::temp_directory_path() / "pellary-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner read, write and search on the root so remove_all can enter it if a test took
  // them away; only the root's bits change. The error_code overloads keep the destructor from
  // throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {
// had tells an unset variable from one set to an empty string, so restore can unset it rather than
// leave it empty.
void save(const char* name, std::string& value, bool& had) {
  const char* v = std::getenv(name);
  had = v != nullptr;
  if (v) value = v;
}
void restore(const char* name, const std::string& value, bool had) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}
}  // namespace

ScopedLocale::ScopedLocale(const std::string& name) {
  save("LC_ALL", old_, had_);
  // Only the environment variable changes, whether or not that locale is installed; code that
  // reads LC_ALL afterwards sees the new name.
  setenv("LC_ALL", name.c_str(), 1);
}

ScopedLocale::~ScopedLocale() { restore("LC_ALL", old_, had_); }

bool localeInstalled(const std::string& name) {
  // newlocale returns null when the name is not an installed locale for the time category; the
  // handle is freed at once, since only whether it exists is asked.
  locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), locale_t(nullptr));
  if (locale) freelocale(locale);
  return locale != nullptr;
}

void IsolatedEnvTest::SetUp() {
  // The temporary root comes first, because home(), settings() and the rest dereference root_.
  root_ = std::make_unique<TempDir>();
  // Each variable is saved before it is set, so TearDown can put back what the process had,
  // including absence.
  save("PELLARY_HOME", oldHome_, hadHome_);
  save("PELLARY_SETTINGS", oldSettings_, hadSettings_);
  save("PELLARY_STANDINS", oldStandins_, hadStandins_);
  // Only these three folders are created here; the timer-unit, launcher and desktop paths are only
  // set in the environment.
  fs::create_directories(home());
  fs::create_directories(settings());
  fs::create_directories(standins());
  setenv("PELLARY_HOME", home().c_str(), 1);
  setenv("PELLARY_SETTINGS", settings().c_str(), 1);
  setenv("PELLARY_STANDINS", standins().c_str(), 1);
  // Saving an update interval writes the user's timer units: here, and no
  // service manager of the machine is asked.
  save("PELLARY_SYSTEMD_USER_DIR", oldUnits_, hadUnits_);
  save("PELLARY_SYSTEMCTL", oldSystemctl_, hadSystemctl_);
  setenv("PELLARY_SYSTEMD_USER_DIR", (root() / "systemd-user").c_str(), 1);
  setenv("PELLARY_SYSTEMCTL", "false", 1);
  // Dates in the C locale's day-first form unless a test sets another.
  save("LC_ALL", oldLocale_, hadLocale_);
  setenv("LC_ALL", "C.UTF-8", 1);
  // An installation puts its launcher in the applications menu: here.
  save("PELLARY_LAUNCHER_DATA_HOME", oldLauncher_, hadLauncher_);
  setenv("PELLARY_LAUNCHER_DATA_HOME", launcherData().c_str(), 1);
  // And on the desktop: here too, marked trusted by no gio of the machine.
  save("PELLARY_DESKTOP_DIR", oldDesktop_, hadDesktop_);
  setenv("PELLARY_DESKTOP_DIR", userDesktopFolder().c_str(), 1);
  save("PELLARY_GIO", oldGio_, hadGio_);
  setenv("PELLARY_GIO", "true", 1);
}

void IsolatedEnvTest::TearDown() {
  // Every variable goes back before the root is removed, so none is left pointing into a deleted
  // folder.
  restore("PELLARY_HOME", oldHome_, hadHome_);
  restore("PELLARY_SETTINGS", oldSettings_, hadSettings_);
  restore("PELLARY_STANDINS", oldStandins_, hadStandins_);
  restore("PELLARY_SYSTEMD_USER_DIR", oldUnits_, hadUnits_);
  restore("PELLARY_SYSTEMCTL", oldSystemctl_, hadSystemctl_);
  restore("LC_ALL", oldLocale_, hadLocale_);
  restore("PELLARY_LAUNCHER_DATA_HOME", oldLauncher_, hadLauncher_);
  restore("PELLARY_DESKTOP_DIR", oldDesktop_, hadDesktop_);
  restore("PELLARY_GIO", oldGio_, hadGio_);
  // Resetting root_ runs TempDir's destructor, which deletes every folder the test used.
  root_.reset();
}

std::string readFile(const fs::path& p) {
  // A file that cannot be opened reads as an empty string; binary mode keeps CR and LF bytes as
  // stored.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
  // Missing parent folders are made first, and trunc replaces any earlier content.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

void awaitNextFolderTime(const fs::path& folder) {
  struct stat st {};
  // A folder that cannot be stat'ed returns at once, without waiting.
  if (::stat(folder.c_str(), &st) != 0) return;
  const auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  // A tick is a few milliseconds; the bound only guards against a clock that stands still.
  for (int i = 0; i < 100000; ++i) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Both the change time and the modification time must be passed. For example, with an mtime of
    // 5.004 s and a coarse clock also at 5.004 s, the loop sleeps 100 µs at a time until the
    // clock's next tick; the bound allows at least 10 s.
    if (later(now, st.st_ctim) && later(now, st.st_mtim)) return;
    ::usleep(100);
  }
}

}  // namespace pellary::testing

#include "platform/errors.h"

namespace pellary::testing {
// Only AppError is caught; any other exception type goes on to the test.
long errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.number();
  }
  return 0;
}
}  // namespace pellary::testing

#include <QProcess>
#include <QProcessEnvironment>

namespace pellary::testing {
// The script prints its two lines only when GLib parses the entry; otherwise both fields stay
// empty. EXPECT_EQ does not stop the test, so a failed run still returns the empty entry.
GlibDesktopEntry readDesktopEntryByGlib(const fs::path& entry) {
  // Debian's python, where python3-gi is installed, whatever python3 comes first on PATH.
  ToolRun r = runTool("/usr/bin/python3", {"-c",
                                           "import sys, gi\n"
                                           "gi.require_version('Gio', '2.0')\n"
                                           "from gi.repository import Gio\n"
                                           "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                                           "if info:\n"
                                           "    print(info.get_name())\n"
                                           "    print(info.get_commandline())\n",
                                           entry.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err << " (scripts/setup.sh installs python3-gi)";
  GlibDesktopEntry out;
  std::istringstream lines(r.out);
  std::getline(lines, out.name);
  std::getline(lines, out.commandLine);
  return out;
}
}  // namespace pellary::testing

namespace pellary::testing {
ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, int timeoutMs) {
  QProcess p;
  // Starts from this process's whole environment, and a key in env replaces the inherited value.
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const auto& [k, v] : env) e.insert(QString::fromStdString(k), QString::fromStdString(v));
  p.setProcessEnvironment(e);
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  p.start(QString::fromStdString(program), list);
  ToolRun r;
  // A program that does not start leaves exitCode at -1 and both outputs empty.
  if (!p.waitForStarted(timeoutMs)) return r;
  // timeoutMs bounds starting and finishing separately, so a run can take up to twice that.
  if (!p.waitForFinished(timeoutMs)) {
    // After a timeout the child is killed and reaped for up to 5 s; its output is dropped and
    // exitCode stays -1.
    p.kill();
    p.waitForFinished(5000);
    return r;
  }
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  // A crash also gives -1, so the code alone does not tell a crash from a timeout.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return r;
}
}  // namespace pellary::testing

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>

namespace pellary::testing {

// Bound to 0, read back, let go.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // A failed bind or lookup returns 0. The port is free again after close, so another process may
  // take it before the test uses it.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// A port-0 bind never picks a bound port, so a stopped server's test reaches
// nobody else's.
int holdPort(int port) {
  // CLOEXEC keeps the held socket out of children started afterwards, so closing it here really
  // lets the port go.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  // The socket never listens, so a connect to it is refused; the caller owns the descriptor and
  // closes it to let the port go.
  return s;
}

bool portAccepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  // A blocking connect: true only when a listener completes it, and false on refusal or any error.
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Scans each '<' from pos, and the name ends at whitespace, '/' or '>'. Names not starting with a
// letter or underscore are passed over, which skips close tags and '<?' or '<!' forms. The part
// after the first colon is compared, so 'D:href', 'ns0:href' and 'href' all match. For example,
// '<D:href>/a</D:href>' from 0 gives begin 8, end 10, pos 19.
bool xmlElement(const std::string& xml, const std::string& localName, size_t& pos, size_t& begin, size_t& end) {
  for (size_t lt = xml.find('<', pos); lt != std::string::npos; lt = xml.find('<', lt + 1)) {
    const size_t nameEnd = xml.find_first_of(" \t\r\n/>", lt + 1);
    // A '<' with no name terminator, or a match with no '>' or close tag, ends the search with
    // false instead of trying the next '<'.
    if (nameEnd == std::string::npos) return false;
    const std::string name = xml.substr(lt + 1, nameEnd - lt - 1);
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) continue;
    const size_t colon = name.find(':');
    if ((colon == std::string::npos ? name : name.substr(colon + 1)) != localName) continue;
    const size_t gt = xml.find('>', nameEnd);
    if (gt == std::string::npos) return false;
    // A self-closing element has empty content, placed just after its '>'.
    if (xml[gt - 1] == '/') {
      begin = end = pos = gt + 1;
      return true;
    }
    // The close tag must carry the same prefix as the open tag, and the first one found ends the
    // content.
    const std::string close = "</" + name + ">";
    const size_t closeAt = xml.find(close, gt + 1);
    if (closeAt == std::string::npos) return false;
    begin = gt + 1;
    end = closeAt;
    pos = closeAt + close.size();
    return true;
  }
  return false;
}

std::string xmlText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // CDATA is copied as it stands, with no entity decoding. An unterminated section runs to the
    // end, and the index then passes size, which ends the loop.
    if (s.compare(i, 9, "<![CDATA[") == 0) {
      size_t end = s.find("]]>", i + 9);
      if (end == std::string::npos) end = s.size();
      out += s.substr(i + 9, end - i - 9);
      i = end + 3;
    } else if (s[i] == '&') {
      size_t semi = s.find(';', i);
      // An '&' with no later ';' copies the rest unchanged.
      if (semi == std::string::npos) {
        out += s.substr(i);
        break;
      }
      const std::string name = s.substr(i + 1, semi - i - 1);
      static const std::map<std::string, std::string> named = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
      if (auto it = named.find(name); it != named.end()) {
        out += it->second;
      } else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        // strtoul reads the digits after '#' or '#x' in base 10 or 16, and the code point is
        // written as UTF-8 in one to four bytes by range. For example, '&#xE9;' gives 233, which
        // is under 0x800, so the bytes are 0xC3 0xA9.
        const unsigned long c = std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
        if (c < 0x80) {
          out += char(c);
        } else if (c < 0x800) {
          out += char(0xC0 | (c >> 6));
          out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
          out += char(0xE0 | (c >> 12));
          out += char(0x80 | ((c >> 6) & 0x3F));
          out += char(0x80 | (c & 0x3F));
        } else {
          out += char(0xF0 | (c >> 18));
          out += char(0x80 | ((c >> 12) & 0x3F));
          out += char(0x80 | ((c >> 6) & 0x3F));
          out += char(0x80 | (c & 0x3F));
        }
      } else {
        // An unknown name, or a bare '#', is kept as written, with its '&' and ';'.
        out += s.substr(i, semi - i + 1);
      }
      i = semi + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::map<std::string, std::string> calendarResources(const std::string& collectionURL, const std::string& user,
                                                     const std::string& password, const std::string& caFile,
                                                     bool digest) {
  // Asks for the calendar-data of every VCALENDAR resource; Depth 1 limits the REPORT to the
  // collection's direct members.
  const std::string query =
      "<?xml version=\"1.0\"?><C:calendar-query xmlns:D=\"DAV:\" "
      "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><C:calendar-data/></D:prop>"
      "<C:filter><C:comp-filter name=\"VCALENDAR\"/></C:filter></C:calendar-query>";
  // -f makes curl exit non-zero on an HTTP error status, so a refused login fails the EXPECT
  // below; -s keeps progress output out of err.
  std::vector<std::string> args = {"-s", "-f",       "-u", user + ":" + password,           "-X",          "REPORT",
                                   "-H", "Depth: 1", "-H", "Content-Type: application/xml", collectionURL, "--data",
                                   query};
  // Both options go in front, so the URL and the --data pair stay last; --digest ends up before
  // --cacert.
  if (!caFile.empty()) args.insert(args.begin(), {"--cacert", caFile});
  if (digest) args.insert(args.begin(), "--digest");
  ToolRun r = runTool("curl", args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Each server picks its own namespace prefixes (none, D:, ns0:) and may wrap the data in CDATA.
  std::map<std::string, std::string> out;
  size_t pos = 0, begin = 0, end = 0;
  // Each response's href and calendar-data are sought only inside that response; a response
  // lacking either is skipped, and a repeated href keeps the last data.
  while (xmlElement(r.out, "response", pos, begin, end)) {
    const std::string block = r.out.substr(begin, end - begin);
    size_t at = 0, hb = 0, he = 0, db = 0, de = 0;
    if (!xmlElement(block, "href", at, hb, he)) continue;
    // at is reset so calendar-data is found whether it comes before or after href.
    at = 0;
    if (!xmlElement(block, "calendar-data", at, db, de)) continue;
    out[xmlText(block.substr(hb, he - hb))] = xmlText(block.substr(db, de - db));
  }
  return out;
}

}  // namespace pellary::testing
