#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <QEventLoop>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "core/databank.h"
#include "core/registry.h"
#include "core/update_run.h"
#include "platform/dao/dao.h"
#include "platform/errors.h"
#include "shell/frmMDIMain.h"
#include "shell/shell_fixture.h"
#include "shell/single_instance.h"
#include "shell/start.h"
#include "update/update_manager.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;
using testing::ShellTest;

TEST(RunMode, WholeCommandLineDecides) {
  struct Case {
    const char* line;
    bool updateRun;
    int runMode;
  } cases[] = {
      {"cue_timed", true, 0},    {"CUE_TIMED", true, 0}, {"Cue_Demand", true, 2},  {"cue_setting", false, 1},
      {"CUE_SETTING", false, 1}, {"", false, 0},         {" CUE_TIMED", false, 0}, {"cue_timed extra", false, 0},
      {"cue_timed ", false, 0},  {"anything", false, 0},
  };
  for (const Case& c : cases) {
    RunModeChoice r = Bmm_RunModeFromCommandLine(c.line);
    EXPECT_EQ(r.updateRun, c.updateRun) << '"' << c.line << '"';
    EXPECT_EQ(r.runMode, c.runMode) << '"' << c.line << '"';
  }
}

TEST(RunMode, ArgumentsJoinIntoOneLine) {
  char a0[] = "pelmon", a1[] = "cue_timed", a2[] = "extra", a3[] = " CUE_TIMED";
  char* two[] = {a0, a1, a2};
  EXPECT_EQ(commandLineText(3, two), "cue_timed extra");
  char* lead[] = {a0, a3};
  EXPECT_EQ(commandLineText(2, lead), " CUE_TIMED");
  EXPECT_EQ(commandLineText(1, two), "");
}

TEST(FirstRunValue, BooleanWordsAndNumbers) {
  EXPECT_TRUE(Bmm_ParseBoolean("True"));
  EXPECT_TRUE(Bmm_ParseBoolean("TRUE"));
  EXPECT_FALSE(Bmm_ParseBoolean("false"));
  EXPECT_TRUE(Bmm_ParseBoolean("-1"));
  EXPECT_FALSE(Bmm_ParseBoolean("0"));
  for (const char* bad : {"", "yes", "on"}) {
    try {
      Bmm_ParseBoolean(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.number(), err::TypeMismatch);
    }
  }
}

class MainStart : public ShellTest {
 protected:
  // An installation whose update server refuses every connection (a loopback
  // port bound and let go): an update run that gets there fails in its
  // transport, with its own log line.
  void installWithARefusingUpdateServer() {
    install();
    const int port = testing::freePort();
    // Port 1 is nobody's on the loopback of a test machine either.
    Breg_WriteRegSettings("Comms", "UpdateServer", "http://127.0.0.1:" + std::to_string(port ? port : 1));
    Breg_WriteRegSettings("CUE", "CustomerID", "C1");
    Breg_WriteRegSettings("CUE", "SourceID", "S1");
  }
};

// A loopback server that takes connections and never answers, named as the
// update server with replyTimeout seconds to wait, and an installation's
// customer: listener is its socket, for the caller to close.
void nameSilentUpdateServer(int& listener, int backlog, const std::string& replyTimeout) {
  listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, backlog);
  Breg_WriteRegSettings("Comms", "UpdateServer", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  Breg_WriteRegSettings("Comms", "ReplyTimeout", replyTimeout);
  Breg_WriteRegSettings("CUE", "CustomerID", "C1");
  Breg_WriteRegSettings("CUE", "SourceID", "S1");
}

TEST_F(MainStart, InteractiveRunOpensDatabankAndShowsFrame) {
  install();
  ASSERT_TRUE(Main(""));
  EXPECT_TRUE(Bsql_DataBank().isOpen());
  ASSERT_TRUE(mainFrameExists());
  EXPECT_TRUE(mainFrame().isVisible());
  EXPECT_EQ(mainFrame().windowTitle().toStdString(), "Pellary Almoner");
  EXPECT_TRUE(Bmm().Bmm_FirstRun);
  EXPECT_TRUE(messages.empty());
}

// With no update server to reach, the update service itself ends the run.
TEST_F(MainStart, SilentRunHandsOverAndShowsNoWindow) {
  install();
  EXPECT_THROW(Main("CUE_DEMAND"), ProgramEnded);
  EXPECT_TRUE(Bupd_UpdateRun());
  EXPECT_EQ(Bmm().runMode, 2);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("Details:\tBift_"), std::string::npos) << messages[0].text;
  EXPECT_FALSE(mainFrameExists());
}

TEST_F(MainStart, MissingDatabankEndsUnderOpenerAndCreatesNoFile) {
  install();
  fs::path db = home() / "almoner.db";
  fs::remove(db);
  EXPECT_THROW(Main(""), ProgramEnded);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("Details:\tBsql_OpenDataBanks\t"), std::string::npos);
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(mainFrameExists());
  std::string log = testing::readFile(home() / "LY98ERR.log");
  EXPECT_NE(log.find("\"Bsql_OpenDataBanks\""), std::string::npos);
}

TEST_F(MainStart, DamagedDatabankEndsUnderOpenerAndIsKept) {
  install();
  fs::path db = home() / "almoner.db";
  fs::remove(db);
  testing::writeFile(db, std::string(4096, 'x'));
  EXPECT_THROW(Main(""), ProgramEnded);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("Bsql_OpenDataBanks"), std::string::npos);
  EXPECT_EQ(testing::readFile(db), std::string(4096, 'x'));
}

TEST_F(MainStart, EmptyDatabankNameFails) {
  install();
  Breg_WriteRegSettings("Support", "Name", "");
  EXPECT_THROW(Main(""), ProgramEnded);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("Bsql_OpenDataBanks"), std::string::npos);
}

TEST_F(MainStart, UnreadableFirstRunIsReportedUnderMain) {
  install();
  Breg_WriteRegSettings("User", "FirstRun", "");
  EXPECT_THROW(Main(""), ProgramEnded);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("Details:\tMain\t13\r\n"), std::string::npos);
  EXPECT_FALSE(mainFrameExists());
}

TEST_F(MainStart, NotesBatchOnlyOnFirstRunForNotes) {
  struct Case {
    int datesPlat;
    const char* firstRun;
    bool batch;
  } cases[] = {{9, "True", true}, {9, "False", false}, {3, "True", false}};
  for (const Case& c : cases) {
    install(c.datesPlat);
    fs::path notes = root() / "notes";
    fs::create_directories(notes);
    Breg_WriteRegSettings("Settings", "NotesPath", notes.string());
    Breg_WriteRegSettings("User", "FirstRun", c.firstRun);
    fs::remove(home() / "regnotes.bat");
    ASSERT_TRUE(Main("")) << c.datesPlat << c.firstRun;
    EXPECT_EQ(fs::exists(home() / "regnotes.bat"), c.batch) << c.datesPlat << c.firstRun;
    if (c.batch) {
      std::string text = testing::readFile(home() / "regnotes.bat");
      std::string expected = "set path=" + notes.string() + ";";
      EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
      EXPECT_NE(text.find(";%path%\r\nregsvr32 /s " + notes.string() + "\\kestnotes.dll\r\n"), std::string::npos)
          << text;
    }
    destroyMainFrame();
    resetShellState();
    Bsql_CloseDataBank();
  }
}

// The first copy runs its own event loop on a thread of its own, as a running
// program does.
class HolderThread {
 public:
  explicit HolderThread(const QString& name) {
    thread_.reset(QThread::create([this, name] {
      SingleInstance holder(name);
      claimed_ = holder.claim();
      holder.setActivateHandler([this] { ++knocks_; });
      QEventLoop loop;
      QObject::connect(QThread::currentThread(), &QThread::finished, &loop, &QEventLoop::quit);
      ready_ = true;
      while (!stop_) loop.processEvents(QEventLoop::AllEvents, 20);
    }));
    thread_->start();
    while (!ready_) QThread::msleep(5);
  }
  ~HolderThread() {
    stop_ = true;
    thread_->wait();
  }
  bool claimed() const { return claimed_; }
  int knocks() const { return knocks_; }

 private:
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> ready_{false}, stop_{false}, claimed_{false};
  std::atomic<int> knocks_{0};
};

TEST_F(MainStart, SecondCopyInSameSettingsActivatesTheFirst) {
  fs::create_directories(home());
  HolderThread first(SingleInstance::defaultName());
  ASSERT_TRUE(first.claimed());
  SingleInstance second(SingleInstance::defaultName());
  EXPECT_FALSE(second.claim());
  EXPECT_FALSE(second.heldElsewhere());
  EXPECT_EQ(first.knocks(), 1);
  // Another settings folder over the same program folder cannot knock, and
  // still does not run beside it.
  setenv("PELLARY_SETTINGS", (root() / "other").c_str(), 1);
  SingleInstance sameFolder(SingleInstance::defaultName());
  EXPECT_FALSE(sameFolder.claim());
  EXPECT_TRUE(sameFolder.heldElsewhere());
  // Another program folder is another program.
  setenv("PELLARY_HOME", (root() / "other-home").c_str(), 1);
  fs::create_directories(root() / "other-home");
  SingleInstance elsewhere(SingleInstance::defaultName());
  EXPECT_TRUE(elsewhere.claim());
}

TEST_F(MainStart, FirstCopyThatDoesNotAnswerIsReportedNotWaitedFor) {
  // Its event loop never runs while the later start waits: as a hung copy.
  SingleInstance first(SingleInstance::defaultName());
  ASSERT_TRUE(first.claim());
  SingleInstance second(SingleInstance::defaultName(), std::chrono::milliseconds(300));
  QElapsedTimer t;
  t.start();
  try {
    second.claim();
    ADD_FAILURE() << "a copy that does not answer must be reported";
  } catch (const AppError& e) {
    EXPECT_EQ(e.number(), err::InstanceNotAnswering);
    EXPECT_NE(e.description().find("does not answer"), std::string::npos);
  }
  EXPECT_LT(t.elapsed(), 3000);
}

// The socket's place: the user's own runtime folder, else an abstract name
// with the uid in it; never a file in a shared folder.
class SocketPlace : public MainStart {
 protected:
  void SetUp() override {
    MainStart::SetUp();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadRuntime_ = old != nullptr;
    if (old) oldRuntime_ = old;
    runtime_ = root() / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    if (hadRuntime_)
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    MainStart::TearDown();
  }
  fs::path runtime_;

 private:
  std::string oldRuntime_;
  bool hadRuntime_ = false;
};

TEST_F(SocketPlace, InTheUsersOwnRuntimeFolderElseAnAbstractName) {
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  const std::string name = SingleInstance::defaultName().toStdString();
  EXPECT_EQ(fs::path(name).parent_path(), runtime_);
  SingleInstance first(SingleInstance::defaultName());
  ASSERT_TRUE(first.claim());
  EXPECT_TRUE(fs::is_socket(name));

  // A runtime folder others may write to is no private one.
  fs::permissions(runtime_, fs::perms::all, fs::perm_options::replace);
  EXPECT_FALSE(SingleInstance::defaultName().contains('/'));
  unsetenv("XDG_RUNTIME_DIR");
  const QString abstract = SingleInstance::defaultName();
  EXPECT_FALSE(abstract.contains('/'));
  EXPECT_TRUE(abstract.contains(QString::number(getuid())));
}

// A copy that crashed leaves its socket file behind, with no one listening.
TEST_F(SocketPlace, SocketLeftByACopyThatCrashedIsTakenOver) {
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  const std::string path = SingleInstance::defaultName().toStdString();
  int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(left);
  ASSERT_TRUE(fs::exists(path));
  SingleInstance next(SingleInstance::defaultName());
  EXPECT_TRUE(next.claim());
}

// Another local user (nobody) takes the abstract name first and answers like
// a running copy: this start is no copy's second start and must not end as
// if it were one.
pid_t asNobody(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  return pid;
}

sockaddr_un abstractAddress(const QString& name, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  QByteArray bytes = name.toLocal8Bit();
  std::memcpy(addr.sun_path + 1, bytes.constData(), size_t(bytes.size()));
  length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
  return addr;
}

int exitStatusOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another local user (nobody) listening on the abstract name and answering
// every knock like a running copy, until the test ends.
class Squatter {
 public:
  explicit Squatter(const QString& name) {
    // Worked out before the fork: the child only makes system calls.
    socklen_t length = 0;
    const sockaddr_un addr = abstractAddress(name, length);
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = asNobody([&] {
      int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(s, 4) != 0) return 91;
      ::write(ready[1], "r", 1);
      for (;;) {
        int c = ::accept(s, nullptr, nullptr);
        char buf[64];
        if (c >= 0 && ::read(c, buf, sizeof buf) > 0) ::write(c, "ok\n", 3);
        if (c >= 0) ::close(c);
      }
    });
    // With the parent's write end closed, a child that failed gives end of file.
    ::close(ready[1]);
    char r = 0;
    listening_ = pid_ > 0 && ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
  }
  ~Squatter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    exitStatusOf(pid_);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

TEST_F(SocketPlace, AnotherUserHoldingTheNameIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  unsetenv("XDG_RUNTIME_DIR");
  const QString name = SingleInstance::defaultName();
  Squatter squatter(name);
  ASSERT_TRUE(squatter.listening());
  SingleInstance start(name, std::chrono::milliseconds(500));
  long number = testing::errorOf([&] { start.claim(); });
  EXPECT_EQ(number, err::InstanceNotAnswering) << "another user's answer must not end this start";
}

// The same from outside: a scheduler's timed run meets the squatter and
// ends with an error instead of exiting 0 having done nothing.
TEST_F(SocketPlace, TimedRunMeetingAnotherUsersSocketEndsWithAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  if (!bin) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  install();
  unsetenv("XDG_RUNTIME_DIR");
  Squatter squatter(SingleInstance::defaultName());
  ASSERT_TRUE(squatter.listening());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("XDG_RUNTIME_DIR");
  QProcess run;
  run.setProcessEnvironment(env);
  run.start(QString(bin) + "/pelmon", {"cue_timed"});
  EXPECT_TRUE(run.waitForFinished(20000));
  EXPECT_EQ(run.exitCode(), 1);
  std::string log = fs::exists(home() / "LY98ERR.log") ? testing::readFile(home() / "LY98ERR.log") : "";
  EXPECT_NE(log.find("Another user holds the socket"), std::string::npos) << log;
}

TEST_F(SocketPlace, KnockFromAnotherUserIsNotAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  unsetenv("XDG_RUNTIME_DIR");
  const QString name = SingleInstance::defaultName();
  // Worked out before the fork: the child only makes system calls.
  socklen_t length = 0;
  const sockaddr_un addr = abstractAddress(name, length);
  HolderThread first(name);
  ASSERT_TRUE(first.claimed());
  pid_t knocker = asNobody([&] {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), length) != 0) return 0;  // refused outright: fine
    // The first copy may close on it at once: no SIGPIPE for that refusal.
    ::send(s, "activate\n", 9, MSG_NOSIGNAL);
    timeval wait{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[8];
    return ::read(s, buf, sizeof buf) > 0 ? 1 : 0;
  });
  EXPECT_EQ(exitStatusOf(knocker), 0) << "the first copy answered another user";
  EXPECT_EQ(first.knocks(), 0);
}

// An X display number no server has: no socket, no lock file.
std::string deadDisplay() {
  for (int n = 731;; ++n) {
    const std::string x = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (!fs::exists(x) && !fs::exists(lock)) return ":" + std::to_string(n);
  }
}

// Started from cron, ssh or another session with no display, or with a
// DISPLAY no server answers: the wizard ends at once saying so; an update run
// goes on without one, as far as its server. Never an abort.
TEST_F(MainStart, AStartWithoutADisplayThatAnswersEndsAtOnceSayingSo) {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  if (!bin) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  installWithARefusingUpdateServer();
  const std::string dead = deadDisplay();
  for (const std::string& display : {std::string(), dead}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) env.remove(name);
    if (!display.empty()) env.insert("DISPLAY", QString::fromStdString(display));
    for (const char* mode : {"", "cue_setting", "cue_timed", "cue_demand"}) {
      SCOPED_TRACE("DISPLAY \"" + display + "\", \"" + mode + "\"");
      fs::remove(home() / "LY98ERR.log");
      QProcess run;
      run.setProcessEnvironment(env);
      run.start(QString(bin) + "/pelmon", *mode ? QStringList{mode} : QStringList{});
      ASSERT_TRUE(run.waitForFinished(30000));
      EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << "ended by a signal";
      EXPECT_EQ(run.exitCode(), 1);
      const std::string err = run.readAllStandardError().toStdString();
      const std::string log = fs::exists(home() / "LY98ERR.log") ? testing::readFile(home() / "LY98ERR.log") : "";
      const bool updateRun = Bmm_RunModeFromCommandLine(mode).updateRun;
      EXPECT_EQ(err.find("no display is available") != std::string::npos, !updateRun) << err;
      EXPECT_EQ(err.find("xvfb"), std::string::npos) << "no wizard is sent where no one sees it: " << err;
      // The update run went on as far as the server it could not reach.
      if (updateRun) {
        EXPECT_NE(log.find(",2900"), std::string::npos) << err << log;
      } else {
        EXPECT_EQ(log, "");
      }
    }
  }
}

// The lock file is taken as a plain file of this user's or not at all: what
// cannot be opened and locked as one ends the start with a message naming it,
// before anything in the program folder is read or written.
TEST_F(MainStart, TheLockNeverFailsOpen) {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  if (!bin) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  installWithARefusingUpdateServer();
  const fs::path lock = home() / ".pelmon.lock";
  const fs::path db = home() / "almoner.db";
  struct Row {
    const char* name;
    std::function<bool()> make;  // false: this row cannot be made here (says why)
    const char* says;            // empty: the lock is taken
  };
  const Row rows[] = {
      {"plain file", [&] { return testing::writeFile(lock, ""), true; }, ""},
      {"symbolic link",
       [&] {
         testing::writeFile(root() / "elsewhere", "");
         fs::create_symlink(root() / "elsewhere", lock);
         return true;
       },
       "is a symbolic link"},
      {"dangling symbolic link", [&] { return fs::create_symlink(root() / "nowhere", lock), true; },
       "is a symbolic link"},
      {"folder", [&] { return fs::create_directory(lock); }, "is a folder"},
      {"FIFO", [&] { return ::mkfifo(lock.c_str(), 0600) == 0; }, "is not a plain file"},
      {"read-only file",
       [&] {
         testing::writeFile(lock, "");
         fs::permissions(lock, fs::perms::owner_read, fs::perm_options::replace);
         return true;
       },
       "read"},
      {"another user's file",
       [&] {
         testing::writeFile(lock, "");
         if (::geteuid() == 0) return ::chown(lock.c_str(), 65534, 65534) == 0;
         std::cout << "[ row skipped ] another user's file: only root can give a file to another user\n";
         return false;
       },
       "belongs to another user"},
      {"missing, read-only folder",
       [&] {
         fs::permissions(home(),
                         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
         return true;
       },
       "read-only"},
  };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("XDG_RUNTIME_DIR");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::permissions(home(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(lock);
    fs::remove(home() / "LY98ERR.log");
    if (!row.make()) continue;
    const auto dbTime = fs::last_write_time(db);
    for (const char* mode : {"cue_timed", "cue_setting"}) {
      SCOPED_TRACE(mode);
      QProcess run;
      run.setProcessEnvironment(env);
      run.start(QString(bin) + "/pelmon", {mode});
      if (!*row.says && std::string(mode) == "cue_setting") {
        // The wizard takes the lock and keeps it while it runs.
        QElapsedTimer waited;
        waited.start();
        auto held = [&] {
          const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
          const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
          if (fd >= 0) ::close(fd);
          return busy;
        };
        while (!held() && waited.elapsed() < 20000) QThread::msleep(50);
        EXPECT_TRUE(held());
        run.kill();
        run.waitForFinished(5000);
        continue;
      }
      ASSERT_TRUE(run.waitForFinished(30000));
      EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(run.exitCode(), 1);
      const std::string err = run.readAllStandardError().toStdString();
      if (*row.says) {
        EXPECT_NE(err.find("The lock file " + lock.string() + " "), std::string::npos) << err;
        EXPECT_NE(err.find(row.says), std::string::npos) << err;
        EXPECT_EQ(err.find("Clicking"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(home() / "LY98ERR.log")) << "written to a folder whose lock failed";
        EXPECT_EQ(fs::last_write_time(db), dbTime);
      } else {
        // Taken: the timed run reached its server.
        EXPECT_NE(testing::readFile(home() / "LY98ERR.log").find(",2900"), std::string::npos) << err;
      }
    }
  }
  fs::permissions(home(), fs::perms::owner_all, fs::perm_options::add);
}

// Two update runs of one session started together, as a desktop's timer and
// its launcher do: one runs, the other hands over to it (75, its log line),
// never "does not answer" because the first is busy in its own update.
TEST_F(MainStart, TwoUpdateRunsInOneSessionHandOver) {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  if (!bin) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  install();
  // A server that takes connections and never answers keeps the first busy.
  int listener = -1;
  ASSERT_NO_FATAL_FAILURE(nameSilentUpdateServer(listener, 128, "120"));
  testing::TempDir session;
  fs::permissions(session.path(), fs::perms::owner_all, fs::perm_options::replace);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(session.path().string()));
  constexpr int kPairs = 50;
  int handedOver = 0;
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    QProcess timed, demand;
    for (QProcess* p : {&timed, &demand}) p->setProcessEnvironment(env);
    // Either may start first.
    if (i % 2 == 0) {
      timed.start(QString(bin) + "/pelmon", {"cue_timed"});
      demand.start(QString(bin) + "/pelmon", {"cue_demand"});
    } else {
      demand.start(QString(bin) + "/pelmon", {"cue_demand"});
      timed.start(QString(bin) + "/pelmon", {"cue_timed"});
    }
    QProcess* ended = nullptr;
    QElapsedTimer waited;
    waited.start();
    while (!ended && waited.elapsed() < 60000) {
      for (QProcess* p : {&timed, &demand})
        if (!ended && p->waitForFinished(20)) ended = p;
    }
    ASSERT_NE(ended, nullptr) << "neither run ended";
    QProcess* other = ended == &timed ? &demand : &timed;
    EXPECT_EQ(ended->exitCode(), kExitHandedOver) << ended->readAllStandardError().toStdString();
    EXPECT_NE(other->state(), QProcess::NotRunning) << "both ran";
    handedOver += ended->exitCode() == kExitHandedOver;
    other->kill();
    other->waitForFinished(10000);
  }
  ::close(listener);
  EXPECT_EQ(handedOver, kPairs);
  const std::string log = testing::readFile(home() / "LY98ERR.log");
  size_t lines = 0;
  for (size_t at = log.find(",\"Main\",30011,"); at != std::string::npos; at = log.find(",\"Main\",30011,", at + 1))
    ++lines;
  EXPECT_EQ(lines, size_t(kPairs)) << log;
  EXPECT_EQ(log.find("30003"), std::string::npos) << log;
}

// A wizard that meets a copy it cannot reach is told so as information,
// naming the program folder; not as an error of its own.
TEST_F(MainStart, AlreadyRunningIsToldPlainly) {
  install();
  const int fd = ::open((home() / ".pelmon.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_THROW(Main("cue_setting"), ProgramEnded);
  ::close(fd);
  ASSERT_EQ(messages.size(), 1u);
  const MessageRequest& m = messages[0];
  EXPECT_EQ(m.style, mb::OKOnly | mb::Information);
  EXPECT_EQ(m.title, "Pellary Almoner");
  EXPECT_NE(m.text.find("already running for this program folder (" + home().string() + ")"), std::string::npos)
      << m.text;
  for (const char* crash : {"An error has occurred", "Clicking", "support", "Details:"})
    EXPECT_EQ(m.text.find(crash), std::string::npos) << crash << " in " << m.text;
  EXPECT_FALSE(Bsql_DataBank().isOpen());
}

// A wizard runs in one session; starts from another session's runtime folder
// or from none (cron, ssh) cannot reach its socket, yet never run beside it:
// a timed update hands over (75), an interactive start says why it ends.
TEST_F(MainStart, ACopyInAnotherSessionHoldsTheProgramFolder) {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  if (!bin) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  install();
  testing::TempDir first, second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(first.path().string()));
  QProcess wizard;
  wizard.setProcessEnvironment(env);
  wizard.start(QString(bin) + "/pelmon", {"cue_setting"});
  ASSERT_TRUE(wizard.waitForStarted(5000));
  auto held = [&] {
    const int fd = ::open((home() / ".pelmon.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return busy;
  };
  QElapsedTimer waited;
  waited.start();
  while (!held() && waited.elapsed() < 15000) QThread::msleep(50);
  ASSERT_TRUE(held()) << "the wizard does not hold its program folder";

  struct Start {
    const char* name;
    std::string runtime;  // empty: none
    QStringList args;
    int exitCode;
    const char* says;
  };
  for (const Start& s :
       {Start{"timed, another session", second.path().string(), {"cue_timed"}, kExitHandedOver, "no update was made"},
        Start{"timed, no session", "", {"cue_timed"}, kExitHandedOver, "no update was made"},
        Start{"wizard, another session",
              second.path().string(),
              {"cue_setting"},
              1,
              "already running for this program folder"}}) {
    SCOPED_TRACE(s.name);
    QProcessEnvironment e = env;
    if (s.runtime.empty())
      e.remove("XDG_RUNTIME_DIR");
    else
      e.insert("XDG_RUNTIME_DIR", QString::fromStdString(s.runtime));
    QProcess later;
    later.setProcessEnvironment(e);
    later.start(QString(bin) + "/pelmon", s.args);
    ASSERT_TRUE(later.waitForFinished(20000));
    EXPECT_EQ(later.exitCode(), s.exitCode);
    const std::string err = later.readAllStandardError().toStdString();
    EXPECT_NE(err.find(s.says), std::string::npos) << err;
    EXPECT_EQ(err.find("Clicking"), std::string::npos) << "no crash text for a second copy: " << err;
  }
  EXPECT_EQ(wizard.state(), QProcess::Running) << "the first copy was disturbed";
  wizard.kill();
  wizard.waitForFinished(5000);
  EXPECT_FALSE(held()) << "a copy that ended still holds the program folder";
}

TEST_F(MainStart, SecondStartOfTheProgramEndsAtOnce) {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  if (!bin) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  install();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess first;
  first.setProcessEnvironment(env);
  first.start(QString(bin) + "/pelmon", {});
  ASSERT_TRUE(first.waitForStarted(5000));
  // Wait until the first copy listens.
  QElapsedTimer waitListen;
  waitListen.start();
  bool listening = false;
  while (!listening && waitListen.elapsed() < 15000) {
    QLocalSocket probe;
    if (!SingleInstance::defaultName().contains('/')) probe.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    probe.connectToServer(SingleInstance::defaultName());
    listening = probe.waitForConnected(200);
    if (!listening) QThread::msleep(100);
  }
  ASSERT_TRUE(listening);
  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QString(bin) + "/pelmon", {"cue_timed"});
  EXPECT_TRUE(second.waitForFinished(10000));
  // The timed run handed over: no update was made, and a scheduler sees it.
  EXPECT_EQ(second.exitCode(), kExitHandedOver);
  EXPECT_NE(QString(second.readAllStandardError()).indexOf("no update was made"), -1);
  {
    const std::string log = testing::readFile(home() / "LY98ERR.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(",\"Main\",30011,\"Another copy of Pellary Almoner is running; no update was made\""),
              std::string::npos)
        << log;
    fs::remove(home() / "LY98ERR.log");
  }
  // An interactive second start only brings the first forward.
  QProcess interactive;
  interactive.setProcessEnvironment(env);
  interactive.start(QString(bin) + "/pelmon", {"cue_setting"});
  EXPECT_TRUE(interactive.waitForFinished(10000));
  EXPECT_EQ(interactive.exitCode(), 0);
  EXPECT_FALSE(fs::exists(home() / "LY98ERR.log"));
  EXPECT_EQ(first.state(), QProcess::Running);

  // A first copy that has stopped answering: an interactive later start says
  // so, plainly, and ends with an error instead of leaving the user locked
  // out; a timed run hands over as ever.
  ::kill(pid_t(first.processId()), SIGSTOP);
  QProcess third;
  third.setProcessEnvironment(env);
  QElapsedTimer t;
  t.start();
  third.start(QString(bin) + "/pelmon", {"cue_setting"});
  EXPECT_TRUE(third.waitForFinished(15000));
  EXPECT_EQ(third.exitCode(), 1);
  EXPECT_LT(t.elapsed(), 12000);
  const std::string said = third.readAllStandardError().toStdString();
  EXPECT_NE(said.find("does not answer"), std::string::npos) << said;
  EXPECT_EQ(said.find("Clicking"), std::string::npos) << said;
  std::string log = fs::exists(home() / "LY98ERR.log") ? testing::readFile(home() / "LY98ERR.log") : "";
  EXPECT_NE(log.find(",\"Main\",30003,"), std::string::npos) << log;
  QProcess fourth;
  fourth.setProcessEnvironment(env);
  fourth.start(QString(bin) + "/pelmon", {"cue_timed"});
  EXPECT_TRUE(fourth.waitForFinished(15000));
  EXPECT_EQ(fourth.exitCode(), kExitHandedOver);
  ::kill(pid_t(first.processId()), SIGCONT);
  first.kill();
  first.waitForFinished(5000);
}

// A scheduler's timed run whose server accepts and never answers: the run
// ends within its limits, logs the transport error and exits 1.
TEST_F(MainStart, TimedRunAgainstAServerThatNeverAnswersExitsOneInTime) {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  if (!bin) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  install();
  // Listening, never accepting: connections complete and then hear nothing.
  int listener = -1;
  ASSERT_NO_FATAL_FAILURE(nameSilentUpdateServer(listener, 8, "2"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess run;
  run.setProcessEnvironment(env);
  QElapsedTimer t;
  t.start();
  run.start(QString(bin) + "/pelmon", {"cue_timed"});
  EXPECT_TRUE(run.waitForFinished(30000));
  ::close(listener);
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_LT(t.elapsed(), 20000);
  std::string log = fs::exists(home() / "LY98ERR.log") ? testing::readFile(home() / "LY98ERR.log") : "";
  EXPECT_NE(log.find(",\"Bift_PostHandler\",29001,"), std::string::npos) << log;
}

}  // namespace
}  // namespace pellary
