#include "standins/palm/palm_desktop.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "platform/settings/settings_tree.h"
#include "platform/variant.h"
#include "support/fixtures.h"

namespace pellary::standins::palm {

using namespace pellary::platform;
namespace {

using automation::createObject;
using testing::writeFile;

class PalmDesktopTest : public pellary::testing::IsolatedEnvTest {
 protected:
  // The base SetUp runs first; the controls are registered afterwards so that createObject finds
  // their classes.
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    installDesktop();
    registerPalmControls();
  }
};

// One exchange record as the Date Book writer lays it out.
std::string rec(char action, const std::string& title, const std::string& text, int d, int m, int y, int ed, int em,
                int ey) {
  // Writes a 16-bit value low byte first and keeps only the low 16 bits, e.g. 300 becomes 0x2C
  // 0x01.
  auto i16 = [](std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  // Layout: action byte, length-prefixed title, length-prefixed text, four zero bytes, then start
  // day, month, year and end day, month, year. rec('a',"Fair","Note.",…) is 1+2+4+2+5+4+12 = 30
  // bytes.
  std::string s(1, action);
  i16(s, static_cast<int>(title.size()));
  s += title;
  i16(s, static_cast<int>(text.size()));
  s += text;
  s.append(4, '\0');
  for (int v : {d, m, y, ed, em, ey}) i16(s, v);
  return s;
}

TEST_F(PalmDesktopTest, InstallWritesTheDesktopKeys) {
  EXPECT_EQ(settings::readValue(settings::Root::CurrentUser, kCoreKey, "Path"), desktopFolder().string());
  auto hotsync = settings::readValue(settings::Root::CurrentUser, kCoreKey, "HotSyncPath");
  ASSERT_TRUE(hotsync);
  // HotSyncPath must name something that exists.
  EXPECT_TRUE(fs::exists(*hotsync));
}

TEST_F(PalmDesktopTest, UsersPersistAndGetFoldersOfTheirOwn) {
  PalmUser ann = addUser("Ann Smith");
  // The name with its spaces dropped collides with Ann's folder, so it gets the suffix 2; the true
  // argument is what again[1].profile reads back.
  PalmUser shared = addUser("Ann  Smith", true);
  EXPECT_EQ(ann.id, 1);
  EXPECT_EQ(shared.id, 2);
  EXPECT_EQ(ann.folder, "AnnSmith");
  EXPECT_EQ(shared.folder, "AnnSmith2");
  EXPECT_TRUE(fs::exists(datebookFile(ann)));
  auto again = users();  // read back from the files
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[1].profile);
  EXPECT_EQ(again[1].name, "Ann  Smith");
  EXPECT_FALSE(findUser(7));
  // The third argument asks for ID 1, which Ann already holds.
  EXPECT_NE(pellary::testing::errorOf([] { addUser("X", false, 1); }), 0);
}

// User IDs never wrap: after the top ID a new user is refused, and an ID in
// the users file past 32 bits is passed over rather than read as another's.
TEST_F(PalmDesktopTest, UserIdsNeverWrap) {
  addUser("Top", false, INT32_MAX);
  // No ID is left above INT32_MAX, so nothing is added and the file keeps one user.
  EXPECT_EQ(pellary::testing::errorOf([] { addUser("Next"); }), err::Overflow);
  ASSERT_EQ(users().size(), 1u);
  EXPECT_EQ(users()[0].id, INT32_MAX);

  // 4294967297 is 2^32+1, which cut to 32 bits would be 1 and clash with One; it is skipped, and
  // the next new user gets 2.
  pellary::testing::writeFile(desktopFolder() / "users.txt", "4294967297\t0\tWrapped\tWrapped\n1\t0\tOne\tOne\n");
  ASSERT_EQ(users().size(), 1u);
  EXPECT_EQ(users()[0].name, "One");
  EXPECT_EQ(addUser("Two").id, 2);
}

TEST_F(PalmDesktopTest, ControlsAnswerByDispatchNumber) {
  addUser("Ann");
  addUser("Work", true, 40);
  auto manager = createObject(kUserManagerClass);
  auto data = createObject(kUserDataClass);
  // Manager 1 gives the user count; 5 takes an index, where index 1 is the second user, ID 40, and
  // index 2 is past both users.
  EXPECT_EQ(manager->call(1).toLong(), 2);
  EXPECT_EQ(manager->call(5, {int32_t(1)}).toLong(), 40);
  EXPECT_NE(pellary::testing::errorOf([&] { manager->call(5, {int32_t(2)}); }), 0);

  // Queuing a file needs a selected user first.
  EXPECT_EQ(data->call(6, {"x"}).toLong(), status::NoUserSelected);
  Variant id = int32_t(40);
  // Selects the user by ID, passed by reference; 1 and 2 then give the name and 4 the profile flag
  // Work was added with.
  EXPECT_EQ(data->call(14, {ByRef(id)}).toLong(), status::Ok);
  EXPECT_EQ(data->call(1).toString(), "Work");
  EXPECT_EQ(data->call(2).toString(), "Work");
  EXPECT_TRUE(data->call(4).toBool());
  // An unknown user keeps the earlier selection and says so.
  EXPECT_EQ(data->call(14, {int32_t(99)}).toLong(), status::NoSuchUser);

  fs::path prc = root() / "Viewer.prc";
  writeFile(prc, "prc");
  EXPECT_EQ(data->call(6, {prc.string()}).toLong(), status::Ok);
  // A second queuing of the same file is reported, not added again; the queue is kept per user and
  // holds file names only.
  EXPECT_EQ(data->call(6, {prc.string()}).toLong(), status::AlreadyQueued);
  EXPECT_EQ(data->call(6, {(root() / "none.prc").string()}).toLong(), status::FileNotFound);
  EXPECT_EQ(installQueue(40), std::vector<std::string>{"Viewer.prc"});
  EXPECT_TRUE(installQueue(1).empty());
}

TEST_F(PalmDesktopTest, HotSyncStopsAndRestartsWhenItCan) {
  auto api = createObject(kHotSyncApiClass);
  // 16 stops HotSync, so a second stop finds it not running.
  EXPECT_EQ(api->call(16).toLong(), status::Ok);
  EXPECT_EQ(api->call(16).toLong(), status::NotRunning);
  HotSyncState s = hotSyncState();
  s.restartable = false;
  setHotSyncState(s);
  Variant started = true;
  // With restartable false the call still returns Ok, but started comes back false and HotSync
  // stays stopped until RestartHS.exe is recorded as started.
  EXPECT_EQ(api->call(15, {ByRef(started)}).toLong(), status::Ok);
  EXPECT_FALSE(started.toBool());
  EXPECT_FALSE(hotSyncState().running);
  recordToolStart("/p/Palm/RestartHS.exe", "", "/p");
  EXPECT_TRUE(hotSyncState().running);
  ASSERT_EQ(toolStarts().size(), 1u);
  EXPECT_EQ(toolStarts()[0].program, "/p/Palm/RestartHS.exe");
}

TEST_F(PalmDesktopTest, ConduitAddsThenDeletesByTitleAndStartDay) {
  PalmUser ann = addUser("Ann");
  fs::path exchange = root() / "DateFile.kest";
  // Windows-1252 title byte 0xE9 is "é".
  writeFile(exchange,
            rec('a', "Fair", "Note.", 3, 5, 2001, 4, 5, 2001) + rec('a', "Caf\xE9", "", 9, 6, 2001, 9, 6, 2001));
  // Ann's folder is reached despite the backslashes and the different letter case; the return
  // value counts the records applied.
  std::string datebook = desktopFolder().string() + "\\ann\\DATEBOOK\\Datebook.dat";  // any letter case
  EXPECT_EQ(MyOpenConduit(datebook.c_str(), exchange.string().c_str()), 2);
  auto entries = readDatebook(datebookFile(ann));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (DatebookEntry{3, 5, 2001, 4, 5, 2001, "Fair", "Note."}));
  // The title byte 0xE9 is stored as UTF-8.
  EXPECT_EQ(entries[1].title, "Café");

  // A delete carries the zero date as its end; an unmatched delete is passed over.
  writeFile(exchange, rec('d', "Fair", "", 3, 5, 2001, 30, 12, 1899) + rec('d', "Fair", "", 3, 5, 2002, 30, 12, 1899));
  // The second delete starts in 2002, so it matches nothing and is not counted.
  EXPECT_EQ(MyOpenConduit(datebook.c_str(), exchange.string().c_str()), 1);
  entries = readDatebook(datebookFile(ann));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Café");
}

TEST_F(PalmDesktopTest, ConduitDeletesTheFirstMatchAlsoOfEntriesAddedInTheSameFile) {
  PalmUser ann = addUser("Ann");
  fs::path exchange = root() / "DateFile.kest";
  writeFile(exchange,
            rec('a', "Gig", "first", 3, 5, 2001, 3, 5, 2001) + rec('a', "Gig", "other day", 4, 5, 2001, 4, 5, 2001));
  ASSERT_EQ(MyOpenConduit(datebookFile(ann).string().c_str(), exchange.string().c_str()), 2);
  // Trace: [first, other day], then add second, delete the first Gig on 3/5/2001 ("first"), add
  // third, delete again ("second", added in this file). What is left is [other day, third], with 4
  // records applied.
  writeFile(exchange,
            rec('a', "Gig", "second", 3, 5, 2001, 3, 5, 2001) + rec('d', "Gig", "", 3, 5, 2001, 30, 12, 1899) +
                rec('a', "Gig", "third", 3, 5, 2001, 3, 5, 2001) + rec('d', "Gig", "", 3, 5, 2001, 30, 12, 1899));
  EXPECT_EQ(MyOpenConduit(datebookFile(ann).string().c_str(), exchange.string().c_str()), 4);
  std::vector<std::string> notes;
  for (const auto& e : readDatebook(datebookFile(ann))) notes.push_back(e.note);
  EXPECT_EQ(notes, (std::vector<std::string>{"other day", "third"}));
}

TEST_F(PalmDesktopTest, DamagedExchangeFileChangesNothing) {
  PalmUser ann = addUser("Ann");
  fs::path exchange = root() / "x.kest";
  std::string good = rec('a', "One", "", 1, 1, 2001, 1, 1, 2001);
  // A cut record after a good one, an unknown action 'q', and a good record one byte short. Each
  // returns -1, and the good record before the damage is not applied either.
  for (const std::string& bad : {good + "a\x05", good + "q", good.substr(0, good.size() - 1)}) {
    writeFile(exchange, bad);
    EXPECT_EQ(MyOpenConduit(datebookFile(ann).string().c_str(), exchange.string().c_str()), -1);
    EXPECT_TRUE(readDatebook(datebookFile(ann)).empty());
  }
  // An empty Date Book path is refused.
  EXPECT_EQ(MyOpenConduit("", exchange.string().c_str()), -1);
  // An empty exchange file is a pass with nothing to do; a missing Date Book is created.
  writeFile(exchange, "");
  fs::path fresh = root() / "new" / "Datebook.dat";
  EXPECT_EQ(MyOpenConduit(fresh.string().c_str(), exchange.string().c_str()), 0);
  EXPECT_TRUE(fs::exists(fresh));
}

// A run killed in the middle of replacing the Date Book leaves a full hidden
// copy named for its process; the conduit's next replace clears it, and
// nothing of a process still running or of another program.
TEST_F(PalmDesktopTest, TheConduitClearsWhatAKilledReplaceOfTheDateBookLeft) {
  PalmUser ann = addUser("Ann");
  const fs::path book = datebookFile(ann);
  writeFile(book, "PalmDatebook 1\n1\t2\t2003\t1\t2\t2003\tKept\t\n");  // as an earlier run left it
  // The child exits at once and is reaped, so its pid names a process that is no longer running.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path folder = book.parent_path();
  const fs::path left = folder / (".Datebook.dat." + std::to_string(child) + ".1");
  // These three must stay: one copy named for this test's parent, which is still running, one with
  // no pid, and one for another file.
  const std::vector<fs::path> stay{folder / (".Datebook.dat." + std::to_string(::getppid()) + ".1"),
                                   folder / ".Datebook.dat.bak",
                                   folder / (".Address.dat." + std::to_string(child) + ".1")};
  writeFile(left, testing::readFile(book));
  for (const fs::path& f : stay) writeFile(f, "another program's");

  const fs::path exchange = root() / "DateFile.kest";
  writeFile(exchange, rec('a', "Fair", "", 3, 5, 2001, 3, 5, 2001));
  EXPECT_EQ(MyOpenConduit(book.string().c_str(), exchange.string().c_str()), 1);
  EXPECT_FALSE(fs::exists(left));
  for (const fs::path& f : stay) EXPECT_TRUE(fs::exists(f)) << f;
  // The book holds the kept entry plus the added one.
  EXPECT_EQ(readDatebook(book).size(), 2u);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder))
    files += e.path().filename().string().rfind(".Datebook.dat.", 0) == 0;
  // Only two stay-behind copies match the prefix: the copy named for the parent and
  // .Datebook.dat.bak.
  EXPECT_EQ(files, 2u) << "the replace left nothing of its own";
}

TEST_F(PalmDesktopTest, DatebookKeepsAnyTextOnOneLine) {
  fs::path file = root() / "db.dat";
  // A tab in the title, and CR LF and a backslash in the note, must come back unchanged.
  std::vector<DatebookEntry> in{{1, 2, 2003, 1, 2, 2003, "a\tb", "line1\r\nline2 \\ end"}};
  writeDatebook(file, in);
  EXPECT_EQ(readDatebook(file), in);
  writeFile(file, "something else\n");
  // A file without the Date Book header line is rejected.
  EXPECT_NE(pellary::testing::errorOf([&] { readDatebook(file); }), 0);
}

}  // namespace
}  // namespace pellary::standins::palm
