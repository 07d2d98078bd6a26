// A FIFO where a stand-in reads a file: each reader passes it over (or
// lists it) at once and never waits on it. A reader that waited would block
// for good, so each case runs under an alarm that ends the test program
// instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/errors.h"
#include "platform/ini/ini_file.h"
#include "platform/paths.h"
#include "platform/state_file.h"
#include "standins/handheld/handheld.h"
#include "standins/outlook/caldav_files.h"
#include "standins/palm/palm_desktop.h"
#include "standins/psiwin/psiwin_engine.h"
#include "standins/wince/cecomms.h"
#include "support/fixtures.h"

namespace pellary::standins {
namespace {

namespace fs = std::filesystem;
using pellary::testing::errorOf;

// SIGALRM's default action ends the process, so a reader that blocks on the FIFO ends the whole
// test program after this many seconds.
constexpr unsigned kGuardSeconds = 20;

// One reader under test; name doubles as the generated test name and as what PrintTo shows.
struct FifoCase {
  const char* name;
  // Where the FIFO goes, once the stand-in's folders are there.
  std::function<fs::path()> place;
  // What the reader makes of it, as text.
  std::function<std::string(const fs::path& fifo)> read;
  std::string expected;
};
// gtest calls this to print the parameter in failure messages, so a failure shows the case name.
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

// Outcomes are compared as text, so error codes, counts and strings can share one expected field.
std::string number(long n) { return std::to_string(n); }

// Each expected value is what the reader gives with a FIFO in place: an error code, a refused
// open, an empty list, the ini default, or the drive name the test itself adds.
const FifoCase kCases[] = {
    {"HandheldDriveNames", [] { return handheld::deviceFolder() / "volumes.txt"; },
     [](const fs::path&) { return handheld::volumeName('C'); }, "Internal"},
    {"Series5Agenda", [] { return psiwin::devicePath("C:\\Documents\\Agenda"); },
     [](const fs::path& f) { return number(errorOf([&] { psiwin::readAgendaFile(f); })); }, number(err::FileNotFound)},
    {"StateFile", [] { return paths::standinsFolder() / "notes.db"; },
     [](const fs::path& f) {
       // errorOf turns what the call raises into its code; the callback accepts any content, so
       // the outcome comes from the FIFO alone.
       return number(errorOf([&] {
         platform::standins::readStateFile(f, "NOTESDB 1", "Notes database", [](const auto&) { return true; });
       }));
     },
     number(err::FileNotFound)},
    {"StateFileAppend", [] { return paths::standinsFolder() / "daytimer.db"; },
     [](const fs::path& f) {
       // The case passes only if the open is refused.
       return std::string(platform::standins::AppendFile().open(f, "Day-Timer") ? "open" : "refused");
     },
     "refused"},
    {"PalmUsers", [] { return palm::desktopFolder() / "users.txt"; },
     [](const fs::path&) { return number(long(palm::users().size())); }, "0"},
    {"PalmDateBook", [] { return palm::desktopFolder() / "Datebook.dat"; },
     [](const fs::path& f) { return number(errorOf([&] { palm::readDatebook(f); })); }, number(err::DbNotDatabase)},
    {"PalmExchangeFile", [] { return palm::desktopFolder() / "exchange.dat"; },
     [](const fs::path& f) {
       // Kept in a named string so its c_str pointer stays valid for the whole call.
       const std::string datebook = (palm::desktopFolder() / "Datebook.dat").string();
       // -1 is also what the Palm tests expect for a damaged exchange file.
       return number(palm::MyOpenConduit(datebook.c_str(), f.string().c_str()));
     },
     "-1"},
    {"CeStorageCards", [] { return paths::standinsFolder() / "wince" / "storage_cards.txt"; },
     [](const fs::path&) { return number(long(wince::storageCards().size())); }, "0"},
    {"IniFile", [] { return paths::standinsFolder() / "settings.ini"; },
     [](const fs::path& f) { return platform::ini::getPrivateProfileString("Main", "Key", "none", 64, f.string()); },
     "none"},
    {"CalDavAccount", [] { return paths::standinsFolder() / "outlook" / "caldav.conf"; },
     [](const fs::path& f) { return number(errorOf([&] { outlook::readDavConfig(f.parent_path()); })); },
     number(err::InvalidCall)},
};

// Joins the shared fixture with the FifoCase parameter.
class FifoInAStandInFolder : public pellary::testing::IsolatedEnvTest,
                             public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoInAStandInFolder, IsPassedOverWithoutWaiting) {
  const FifoCase& c = GetParam();
  // Added for every case; HotSyncDriveNames expects this drive's name back.
  handheld::addDrive('C', "Internal");
  const fs::path fifo = c.place();
  fs::create_directories(fifo.parent_path());
  // Clears whatever is at the path, so mkfifo does not fail because the file already exists.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;

  ::alarm(kGuardSeconds);
  // The alarm spans only the read; alarm(0) cancels it once the reader has returned.
  const std::string outcome = c.read(fifo);
  ::alarm(0);
  EXPECT_EQ(outcome, c.expected);
  struct stat st {};
  // lstat does not follow a symlink, so a reader that deleted the FIFO or replaced it with a
  // regular file or link fails here.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0) << "the FIFO stays where it was";
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Names the tests from the cases, e.g.
// Readers/FifoInAStandInFolder.IsPassedOverWithoutWaiting/StateFile.
INSTANTIATE_TEST_SUITE_P(Readers, FifoInAStandInFolder, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellary::standins
