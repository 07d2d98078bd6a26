/*
 * Checks an engine that treats a host folder tree under deviceFolder() as a handheld, and an
 * agenda automation class that keeps its entries in a file in that tree. Engine calls queue their
 * results, and the event sink sees them only when pumpEvents runs. So each engine test calls,
 * pumps, and then compares the recorded (event, code) pairs. The agenda tests open, add, delete,
 * commit and close entries, then read the file back with readAgendaFile to check IDs, texts,
 * header bytes and how bad numbers are refused. devicePath maps a device path such as
 * "C:\Documents\Agenda" to its host file, and returns an empty path for one that leaves its drive.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <tuple>
#include <vector>

#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "platform/oledate.h"
#include "platform/paths.h"
#include "platform/settings/settings_tree.h"
#include "standins/psiwin/psiwin_engine.h"
#include "support/fixtures.h"

namespace pellary::standins::psiwin {
namespace {

using pellary::testing::awaitNextFolderTime;
using pellary::testing::readFile;
using pellary::testing::writeFile;
using Ev = std::pair<int16_t, int32_t>;

// Gives each engine test a device with two drives, C and D, and records every pumped event in
// arrival order.
class PsiWinEngineTest : public pellary::testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    fs::create_directories(deviceFolder() / "C" / "Documents");
    fs::create_directories(deviceFolder() / "D");
    // The sink runs only inside pumpEvents, so events_ grows only when a test pumps.
    engine_.setEventSink([this](int16_t e, int32_t c) { events_.emplace_back(e, c); });
  }
  // Starts and connects, then pumps and clears, so a test that calls this sees only the events of
  // its own later calls.
  void connect() {
    engine_.start();
    engine_.connect(10000);
    engine_.pumpEvents();
    events_.clear();
  }
  PsiWinEngine engine_;
  std::vector<std::pair<int16_t, int32_t>> events_;
};

TEST_F(PsiWinEngineTest, EventsWaitForThePump) {
  engine_.start();
  engine_.connect(10000);
  EXPECT_TRUE(events_.empty());
  // pumpEvents returns how many events it delivered: here the init answer and then the connect
  // answer.
  EXPECT_EQ(engine_.pumpEvents(), 2);
  EXPECT_EQ(events_, (std::vector<std::pair<int16_t, int32_t>>{{OnInitDone, 0}, {OnConnectDone, 0}}));
  // Connecting a second time is answered with AlreadyConnected instead of being ignored.
  engine_.connect(10000);
  engine_.pumpEvents();
  EXPECT_EQ(events_.back(), Ev(OnConnectDone, code::AlreadyConnected));
}

TEST_F(PsiWinEngineTest, NoDeviceTimesOut) {
  // With no device folder, connect answers TimedOut even without start(), and connected() stays
  // false.
  fs::remove_all(deviceFolder());
  engine_.connect(10000);
  engine_.pumpEvents();
  EXPECT_EQ(events_.back(), Ev(OnConnectDone, code::TimedOut));
  EXPECT_FALSE(engine_.connected());
}

TEST_F(PsiWinEngineTest, CopiesBothWaysThroughDispatch) {
  connect();
  writeFile(deviceFolder() / "C" / "Documents" / "Agenda.agn", "bytes");
  // The device path's spelling differs from the file on disk, so the copy must match it without
  // regard to case; appPath() resolves to home(), as the read below shows.
  Variant from = "c:\\DOCUMENTS\\agenda.agn", to = paths::appPath() + "\\Psi3.agn";
  // Arguments in order: source side, source path, target side, target path and a final 1; both
  // paths go by reference through callRef.
  DispatchArgs args{int16_t(DeviceSide), ByRef(from), int16_t(PcSide), ByRef(to), int32_t(1)};
  engine_.callRef(kCopyFile, args);
  engine_.pumpEvents();
  EXPECT_EQ(events_.back(), Ev(OnCopyDone, code::Ok));
  EXPECT_EQ(readFile(home() / "Psi3.agn"), "bytes");

  writeFile(home() / "Psi3.agn", "changed");
  engine_.copyFile(PcSide, paths::appPath() + "\\Psi3.agn", DeviceSide, "C:\\Documents\\Agenda.agn", 1);
  engine_.pumpEvents();
  EXPECT_EQ(readFile(deviceFolder() / "C" / "Documents" / "Agenda.agn"), "changed");
  // kGetDrives answers at once with the drive letters run together, one per folder made in SetUp.
  EXPECT_EQ(engine_.call(kGetDrives).toString(), "CD");
}

// Copies into one device folder find its files in any spelling, whether this
// connection copied them or others put them there (or took them away) between
// copies: a copy replaces the file of that name, and a new one keeps the
// spelling it was given.
TEST_F(PsiWinEngineTest, CopiesFindTheDeviceFilesInAnySpelling) {
  connect();
  writeFile(home() / "src.txt", "new");
  // Pelmon\gzr is not created beforehand, so the first copy must make the missing folders for
  // names() to find them.
  const fs::path gzr = deviceFolder() / "C" / "Pelmon" / "gzr";
  auto copy = [&](const std::string& to) {
    events_.clear();
    engine_.copyFile(PcSide, paths::appPath() + "\\src.txt", DeviceSide, to, 1);
    engine_.pumpEvents();
    EXPECT_EQ(events_, (std::vector<Ev>{{OnCopyDone, code::Ok}})) << to;
  };
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(gzr)) out.insert(e.path().filename().string());
    return out;
  };
  copy("C:\\Pelmon\\gzr\\a.txt");
  copy("C:\\PELMON\\GZR\\b.txt");
  // A.TXT matches the existing a.txt, so the file is replaced and keeps the spelling a.txt.
  copy("c:\\pelmon\\gzr\\A.TXT");
  writeFile(gzr / "Early.TXT", "theirs");
  // Early.TXT was written by others without this connection, yet early.txt still finds and
  // replaces it.
  copy("C:\\Pelmon\\gzr\\early.txt");
  EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "b.txt", "Early.TXT"}));
  // Others change the folder after this connection's own last copy.
  awaitNextFolderTime(gzr);
  writeFile(gzr / "Late.TXT", "theirs");
  fs::remove(gzr / "b.txt");
  // late.txt replaces Late.TXT, and then B.TXT lands as a new file because b.txt was removed, so
  // it keeps the spelling B.TXT.
  copy("C:\\Pelmon\\gzr\\late.txt");
  copy("C:\\Pelmon\\gzr\\B.TXT");
  EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "B.TXT", "Early.TXT", "Late.TXT"}));
  for (const char* f : {"a.txt", "Early.TXT", "Late.TXT"}) EXPECT_EQ(readFile(gzr / f), "new") << f;

  // A folder emptied and made again on the device is read afresh.
  engine_.deleteFolder(DeviceSide, "C:\\Pelmon\\gzr");
  // Delete and create are both queued and handled in one pump before the next copy.
  engine_.createFolder(DeviceSide, "C:\\Pelmon\\gzr");
  engine_.pumpEvents();
  // After the folder is made again, the old a.txt is gone, so A.TXT is new and keeps its capitals.
  copy("C:\\Pelmon\\gzr\\A.TXT");
  EXPECT_EQ(names(), (std::set<std::string>{"A.TXT"}));
}

TEST_F(PsiWinEngineTest, CopyFailuresCarryTheirCodes) {
  connect();
  writeFile(deviceFolder() / "C" / "A.agn", "x");
  // An empty companion file ending in ".inuse" marks A.agn as busy.
  writeFile(deviceFolder() / "C" / "A.agn.inuse", "");
  engine_.copyFile(DeviceSide, "C:\\Missing.agn", PcSide, paths::appPath() + "\\x", 1);
  engine_.copyFile(DeviceSide, "C:\\A.agn", PcSide, paths::appPath() + "\\x", 1);
  // All three copies are queued first, and a single pump answers them in request order; a path
  // with no drive counts as FileNotFound.
  engine_.copyFile(DeviceSide, "NoDrive", PcSide, paths::appPath() + "\\x", 1);
  engine_.pumpEvents();
  EXPECT_EQ(events_,
            (std::vector<std::pair<int16_t, int32_t>>{
                {OnCopyDone, code::FileNotFound}, {OnCopyDone, code::FileInUse}, {OnCopyDone, code::FileNotFound}}));
}

TEST_F(PsiWinEngineTest, HeldCopiesNeverFinishAndALostLinkSaysSo) {
  connect();
  writeFile(deviceFolder() / "C" / "A.agn", "x");
  // While copies are held, a copy queues no event, so the pump delivers nothing.
  engine_.holdCopies(true);
  engine_.copyFile(DeviceSide, "C:\\A.agn", PcSide, paths::appPath() + "\\x", 1);
  EXPECT_EQ(engine_.pumpEvents(), 0);
  // Once the device folder is gone, the next copy reports the lost link as the last event.
  fs::remove_all(deviceFolder());
  engine_.copyFile(DeviceSide, "C:\\A.agn", PcSide, paths::appPath() + "\\x", 1);
  engine_.pumpEvents();
  EXPECT_EQ(events_.back().first, OnLinkLost);
}

TEST_F(PsiWinEngineTest, DriveListAndDetailsArriveAsEvents) {
  connect();
  std::vector<std::tuple<int16_t, int32_t, std::string>> seen;
  // The text sink receives events that carry a string as well as a code.
  engine_.setTextEventSink([&](int16_t e, int32_t c, const std::string& t) { seen.emplace_back(e, c, t); });
  engine_.call(kRequestDrives, {int16_t(DeviceSide)});
  EXPECT_TRUE(seen.empty());
  engine_.pumpEvents();
  ASSERT_EQ(seen.size(), 1u);
  // The drive list is the drive roots separated by one space.
  EXPECT_EQ(seen[0], std::make_tuple(int16_t(OnDriveList), code::Ok, std::string("C:\\ D:\\")));

  // Drive letters are matched without regard to case, so "d:\" finds drive D.
  for (const char* drive : {"C:\\", "d:\\"}) {
    // kGetDriveInfo returns its details object at once and also queues an OnDriveInfo event for
    // the pump.
    const Variant info = engine_.call(kGetDriveInfo, {int16_t(DeviceSide), drive});
    ASSERT_TRUE(info.isObject() && info.toObject()) << drive;
    auto details = info.toObject();
    EXPECT_EQ(details->call("GetName").toString(), drive[0] == 'C' ? "Internal" : "Disk D");
    EXPECT_GT(details->call("GetSize").toDouble(), 0);
    EXPECT_LE(details->call("GetDevFreeSpace").toDouble(), details->call("GetSize").toDouble());
  }
  // An unknown drive gives an object variant that holds null.
  const Variant missing = engine_.call(kGetDriveInfo, {int16_t(DeviceSide), "E:\\"});
  EXPECT_TRUE(missing.isObject() && !missing.toObject());
  // Clearing happens before the pump, so the three queued OnDriveInfo answers still arrive, in
  // call order, with the missing drive last.
  seen.clear();
  engine_.pumpEvents();
  std::vector<int32_t> codes;
  for (const auto& [e, c, t] : seen) {
    EXPECT_EQ(e, OnDriveInfo);
    codes.push_back(c);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{code::Ok, code::Ok, code::FileNotFound}));
}

TEST_F(PsiWinEngineTest, FolderOperationsAnswerWithTheirCodes) {
  connect();
  const fs::path c = deviceFolder() / "C";
  writeFile(c / "Data" / "Sub" / "a.txt", "x");
  writeFile(c / "Busy" / "b.txt", "y");
  writeFile(c / "Busy" / "b.txt.inuse", "");
  // Each case names an operation, a device folder, the one event and code it must answer with, and
  // whether the folder exists afterwards.
  struct Case {
    DispId op;
    const char* folder;
    int16_t event;
    int32_t code;
    bool existsAfter;
  } cases[] = {
      {kDeleteFolder, "C:\\data", OnFolderDeleted, code::Ok, false},
      {kDeleteFolder, "C:\\Data", OnFolderDeleted, code::PathNotFound, false},
      {kDeleteFolder, "C:\\Busy", OnFolderDeleted, code::FileInUse, true},
      {kDeleteFolder, "C:\\", OnFolderDeleted, code::AccessDenied, true},
      {kDeleteFolder, "C:\\..\\D", OnFolderDeleted, code::PathNotFound, true},  // names nothing on the device
      {kCreateFolder, "C:\\New\\Deep", OnFolderCreated, code::Ok, true},
      {kCreateFolder, "C:\\new\\deep", OnFolderCreated, code::AlreadyExists, true},
      {kCreateFolder, "NoDrive", OnFolderCreated, code::PathNotFound, false},
  };
  // Cases run in order and depend on one another; for example, the second delete of Data finds
  // nothing because the first one, spelt "data", removed it.
  for (const auto& k : cases) {
    events_.clear();
    engine_.call(k.op, {int16_t(DeviceSide), k.folder});
    engine_.pumpEvents();
    EXPECT_EQ(events_, (std::vector<Ev>{{k.event, k.code}})) << k.folder;
    // devicePath is empty for a path that leaves its drive or has no drive, and the existence
    // check is then skipped.
    const fs::path p = devicePath(k.folder);
    if (!p.empty()) {
      EXPECT_EQ(fs::is_directory(p), k.existsAfter) << k.folder;
    }
  }
  // The ".." delete must not reach the D drive folder, and the busy folder must keep its file.
  EXPECT_TRUE(fs::is_directory(deviceFolder() / "D"));
  EXPECT_TRUE(fs::exists(c / "Busy" / "b.txt"));

  // Without the link nothing changes and the answers say so.
  fs::remove_all(deviceFolder());
  for (DispId op : {kDeleteFolder, kCreateFolder}) engine_.call(op, {int16_t(DeviceSide), "C:\\X"});
  events_.clear();
  engine_.pumpEvents();
  EXPECT_EQ(events_, (std::vector<Ev>{{OnFolderDeleted, code::NotConnected}, {OnFolderCreated, code::NotConnected}}));
  EXPECT_FALSE(engine_.connected());
}

TEST_F(PsiWinEngineTest, StoppingADeviceProgramIsAnswered) {
  connect();
  // No file exists at this device path, yet the stop is answered with Ok.
  engine_.call(kStopProgram, {int16_t(DeviceSide), "C:\\System\\Apps\\Mappa\\Mappa.app"});
  engine_.pumpEvents();
  EXPECT_EQ(events_, (std::vector<Ev>{{OnProgramStopped, code::Ok}}));
}

TEST_F(PsiWinEngineTest, BothClassNamesCreateTheEngine) {
  registerPsiWinClasses();
  // The lower-case name is included so that the lookup is checked without regard to case.
  for (const char* name : {kEngineClass, kEngineControlClass, "psiwinenglib.psiwineng"})
    EXPECT_TRUE(std::dynamic_pointer_cast<PsiWinEngine>(automation::createObject(name))) << name;
}

TEST_F(PsiWinEngineTest, FileInfoReportsThroughItsEvent) {
  connect();
  writeFile(deviceFolder() / "C" / "A.agn", "12345");
  // fileInfo returns the size at once (5 for "12345") or -1 when missing, and queues an OnFileInfo
  // event with 0 or FileNotFound.
  EXPECT_EQ(engine_.fileInfo(DeviceSide, "C:\\A.agn"), 5);
  EXPECT_EQ(engine_.fileInfo(DeviceSide, "C:\\B.agn"), -1);
  engine_.pumpEvents();
  EXPECT_EQ(events_, (std::vector<std::pair<int16_t, int32_t>>{{OnFileInfo, 0}, {OnFileInfo, code::FileNotFound}}));
}

// Registers the classes and creates an agenda file before each agenda test.
class PsiWinAgendaTest : public pellary::testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    registerPsiWinClasses();
    createAgendaFile("C:\\Documents\\Agenda");
  }
  // Opens through the class object's Open method, passing the path by reference, and returns the
  // agenda object it gives.
  std::shared_ptr<Dispatch> open() {
    auto cls = automation::createObject(kAgendaClass);
    Variant path = "C:\\Documents\\Agenda";
    DispatchArgs args{ByRef(path)};
    return cls->callRef("Open", args).toObject();
  }
  // Builds an event with a start of 46000 and the given text, adds it, and returns the unique ID
  // it carries after AddEntry.
  int32_t add(Dispatch& agenda, const std::string& text) {
    auto event = agenda.call("NewEvent").toObject();
    DispatchArgs start{Variant::date(46000)};
    event->invoke(*event->idOfName("StartDate"), start, automation::InvokeKind::PropertyPut);
    event->call("GetRichText").toObject()->call("AddChars", {text});
    agenda.call("AddEntry", {Variant(event)});
    return event->call("GetUniqueId").toLong();
  }
};

TEST_F(PsiWinAgendaTest, CommitKeepsAndCloseWithoutCommitDrops) {
  auto agenda = open();
  // Text with CR LF and a tab must come back unchanged.
  EXPECT_EQ(add(*agenda, "One\r\nline two\ttab"), 1);
  EXPECT_EQ(add(*agenda, "Two"), 2);
  agenda->call("Commit");
  agenda->call("Close");
  auto again = open();
  // Entry 3 is added and entry 1 is deleted, but the agenda is closed without Commit, so the file
  // keeps entries 1 and 2 only.
  EXPECT_EQ(add(*again, "Dropped"), 3);
  again->call("DeleteEntryOnId", {int32_t(1)});
  again->call("Close");
  auto entries = readAgendaFile(devicePath("C:\\Documents\\Agenda"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "One\r\nline two\ttab");
  EXPECT_EQ(entries[0].start, 46000);
  // IDs are not given twice, even after a delete.
  auto third = open();
  third->call("DeleteEntryOnId", {int32_t(2)});
  // The dropped 3 never reached the file, so 3 is given again; deleting 2 does not free 2 for
  // reuse.
  EXPECT_EQ(add(*third, "Three"), 3);
  third->call("Commit");
}

TEST_F(PsiWinAgendaTest, DeletesInOneSessionReachTheFileAtCommit) {
  auto agenda = open();
  // IDs 1 to 4 go to A to D in order.
  for (const char* text : {"A", "B", "C", "D"}) add(*agenda, text);
  agenda->call("DeleteEntryOnId", {int32_t(2)});
  agenda->call("DeleteEntryOnId", {int32_t(2)});  // gone already: no failure
  agenda->call("DeleteEntryOnId", {int32_t(4)});
  // E gets 5 although entry 4 was deleted, so the next ID never steps back.
  EXPECT_EQ(add(*agenda, "E"), 5);
  agenda->call("Commit");
  agenda->call("DeleteEntryOnId", {int32_t(1)});
  // F gets 6 and is deleted before the commit, so only the deletion of 1 reaches the file, leaving
  // C and E.
  EXPECT_EQ(add(*agenda, "F"), 6);
  agenda->call("DeleteEntryOnId", {int32_t(6)});
  agenda->call("Commit");
  agenda->call("Close");
  std::vector<std::string> left;
  for (const auto& e : readAgendaFile(devicePath("C:\\Documents\\Agenda"))) left.push_back(e.text);
  EXPECT_EQ(left, (std::vector<std::string>{"C", "E"}));
  // IDs given in a session are not given again, also when their entries went.
  auto again = open();
  // F's 6 was given in the last session, so G gets 7.
  EXPECT_EQ(add(*again, "G"), 7);
}

TEST_F(PsiWinAgendaTest, DeletionsOfEarlierSessionsAndAFileOfMostlyDeletionsWrittenAnew) {
  const fs::path file = devicePath("C:\\Documents\\Agenda");
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& e : readAgendaFile(file)) out.push_back(e.text);
    return out;
  };
  auto first = open();
  for (const char* text : {"A", "B", "C"}) add(*first, text);
  first->call("Commit");
  first->call("Close");
  auto second = open();
  second->call("DeleteEntryOnId", {int32_t(1)});
  second->call("DeleteEntryOnId", {int32_t(3)});
  second->call("Commit");
  second->call("Close");
  // The file now holds B and the deletion records of 1 and 3.
  EXPECT_EQ(texts(), (std::vector<std::string>{"B"}));
  // Two deleted entries and one live: the next open writes the file anew,
  // and IDs already given stay given.
  auto third = open();
  // D gets 4 because 1 to 3 were given before, even though the rewrite drops two of them.
  EXPECT_EQ(add(*third, "D"), 4);
  third->call("Commit");
  third->call("Close");
  EXPECT_EQ(texts(), (std::vector<std::string>{"B", "D"}));
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The raw file is searched for the word used in deletion lines, to show that the rewrite left
  // none.
  EXPECT_EQ(text.find("deleted"), std::string::npos);
}

TEST_F(PsiWinAgendaTest, MissingOrClosedAgendaFails) {
  auto cls = automation::createObject(kAgendaClass);
  Variant path = "C:\\Nothing";
  DispatchArgs args{ByRef(path)};
  // Opening a path with no file fails with err::FileNotFound.
  EXPECT_EQ(pellary::testing::errorOf([&] { cls->callRef("Open", args); }), err::FileNotFound);
  auto agenda = open();
  agenda->call("Close");
  // Once closed, the agenda refuses further calls with some nonzero error.
  EXPECT_NE(pellary::testing::errorOf([&] { agenda->call("NewEvent"); }), 0);
}

// An agenda begins with the three UIDs of a Series 5 agenda, also after a
// rewrite; a file written before they led the header still opens.
TEST_F(PsiWinAgendaTest, TheFileBeginsWithTheAgendaUids) {
  // The first 12 bytes are compared with this fixed sequence, first in the freshly created file
  // and again after a commit rewrites it.
  const std::string uids("\x50\x00\x00\x10\x6D\x00\x00\x10\x84\x00\x00\x10", 12);
  const fs::path file = devicePath("C:\\Documents\\Agenda");
  EXPECT_EQ(readFile(file).substr(0, 12), uids);
  auto agenda = open();
  add(*agenda, "One");
  agenda->call("Commit");
  agenda->call("Close");
  EXPECT_EQ(readFile(file).substr(0, 12), uids);
  // A text header with no leading bytes, naming 4 as the next ID and holding entry 3, still reads
  // as one entry.
  writeFile(file, "PSIAGENDA5 4\n3\t46000\t46000\t0\t0\t0\tOPEN\tOld\n");
  ASSERT_EQ(readAgendaFile(file).size(), 1u);
  EXPECT_EQ(readAgendaFile(file)[0].text, "Old");
  // The add gets 4, the next ID from the old header.
  EXPECT_EQ(add(*open(), "Two"), 4);
}

// Entry IDs never wrap: the file's top ID is given once, then an add is
// refused with the file as it was; the ID that names the file's entry, a
// deleted one included, is never given again.
TEST_F(PsiWinAgendaTest, TheTopEntryIdIsGivenOnceAndNeverWraps) {
  const fs::path file = devicePath("C:\\Documents\\Agenda");
  // Each case writes a header with a next ID and some lines, then expects the first add to get
  // firstAdded; with 0, even the first add must be refused.
  struct Case {
    const char* name;
    std::string lines;   // after the header
    std::string nextId;  // in the header
    int32_t firstAdded;  // 0: refused at once
  };
  const std::string top = std::to_string(INT32_MAX);
  // EntryBelowTheTop: the header says 1, yet the add gets INT32_MAX, one past the highest entry in
  // the file rather than the header's value.
  for (const Case& c : {Case{"EntryBelowTheTop", std::to_string(INT32_MAX - 1) + "\t46000\t46000\t0\t0\t0\tOPEN\tOld\n",
                             "1", INT32_MAX},
                        Case{"HeaderAtTheTop", "", top, INT32_MAX},
                        Case{"EntryAtTheTop", top + "\t46000\t46000\t0\t0\t0\tOPEN\tOld\n", "1", 0},
                        Case{"DeletedAtTheTop", "deleted\t" + top + "\n", "1", 0},
                        Case{"HeaderPastTheTop", "", std::to_string(int64_t(INT32_MAX) + 1), 0}}) {
    SCOPED_TRACE(c.name);
    writeFile(file, "PSIAGENDA5 " + c.nextId + "\n" + c.lines);
    auto agenda = open();
    if (c.firstAdded != 0) {
      EXPECT_EQ(add(*agenda, "Last"), c.firstAdded);
      agenda->call("Commit");
    }
    // The file is captured after the last accepted commit, so a commit following the refused add
    // must leave it byte for byte the same.
    const std::string before = readFile(file);
    EXPECT_EQ(pellary::testing::errorOf([&] { add(*agenda, "One too many"); }), err::Overflow);
    agenda->call("Commit");
    agenda->call("Close");
    EXPECT_EQ(readFile(file), before) << "nothing written for the refused entry";
    // No ID in the file may have wrapped to zero or below.
    for (const AgendaEntry& e : readAgendaFile(file)) EXPECT_GT(e.id, 0);
  }
}

// An ID that is negative or past 32 bits would clash: the file is damaged.
TEST_F(PsiWinAgendaTest, AnIdOutsideTheIdSpaceIsDamage) {
  const fs::path file = devicePath("C:\\Documents\\Agenda");
  for (const std::string& lines :
       {std::string("-1\t46000\t46000\t0\t0\t0\tOPEN\tOld\n"),
        std::string("2147483648\t46000\t46000\t0\t0\t0\tOPEN\tOld\n"), std::string("deleted\t-7\n"),
        std::string("deleted\t4294967297\n"), std::string("x1\t46000\t46000\t0\t0\t0\tOPEN\tOld\n")}) {
    // Each bad line is read straight with readAgendaFile, without any open, and must fail with
    // error 321: a negative ID, one past 31 bits, a negative or over-32-bit deletion, or an ID
    // that is not a number.
    writeFile(file, "PSIAGENDA5 1\n" + lines);
    EXPECT_EQ(pellary::testing::errorOf([&] { readAgendaFile(file); }), 321) << lines;
  }
  // A next ID in the header of zero, below zero or far too large is damage as well.
  for (const char* header : {"PSIAGENDA5 0\n", "PSIAGENDA5 -3\n", "PSIAGENDA5 99999999999\n"}) {
    writeFile(file, header);
    EXPECT_EQ(pellary::testing::errorOf([&] { readAgendaFile(file); }), 321) << header;
  }
}

// A device path never leaves its drive.
TEST_F(PsiWinAgendaTest, DevicePathsStayOnTheDevice) {
  EXPECT_TRUE(devicePath("C:\\..\\..\\outside").empty());
  // Any ".." is refused, even one that would stay inside the drive.
  EXPECT_TRUE(devicePath("C:\\Documents\\..\\x").empty());
  EXPECT_TRUE(devicePath("C:/../x").empty());
  // A path without a drive letter maps to nothing.
  EXPECT_TRUE(devicePath("Documents\\Agenda").empty());
  // Drive and folders match the existing spelling on disk without regard to case.
  EXPECT_EQ(devicePath("c:\\DOCUMENTS\\agenda"), deviceFolder() / "C" / "Documents" / "Agenda");
  auto cls = automation::createObject(kAgendaClass);
  Variant path = "C:\\..\\..\\settings";
  DispatchArgs args{ByRef(path)};
  // Open refuses a path that devicePath rejects.
  EXPECT_NE(pellary::testing::errorOf([&] { cls->callRef("Open", args); }), 0);
}

TEST_F(PsiWinAgendaTest, InstallWritesTheClassKeys) {
  // Without the flag only the old agenda class key is written; with it the current class key is
  // added.
  installPsiWin(false);
  EXPECT_TRUE(settings::keyExists(settings::Root::ClassesRoot, kOldAgendaClass));
  EXPECT_FALSE(settings::keyExists(settings::Root::ClassesRoot, kAgendaClass));
  installPsiWin(true);
  EXPECT_TRUE(settings::keyExists(settings::Root::ClassesRoot, kAgendaClass));
}

// An entry ID or date that is no number, or an ID the agenda could not count
// past, is damage, never a crash.
TEST_F(PsiWinAgendaTest, BadNumbersInTheAgendaAreADamagedFile) {
  const fs::path file = devicePath("C:\\Documents\\Agenda");
  // Each line carries one bad number: an ID or start that is not a number, an "inf" end, an ID too
  // large or negative, or a deletion with a bad ID; every one must fail with error 321.
  for (const char* line : {"x\t46000\t46000\t0\t0\t0\tOPEN\tT\n", "3\tx\t46000\t0\t0\t0\tOPEN\tT\n",
                           "3\t46000\tinf\t0\t0\t0\tOPEN\tT\n", "99999999999\t46000\t46000\t0\t0\t0\tOPEN\tT\n",
                           "-1\t46000\t46000\t0\t0\t0\tOPEN\tT\n", "deleted\tx\n", "deleted\t2147483648\n"}) {
    SCOPED_TRACE(line);
    writeFile(file, std::string("PSIAGENDA5 4\n") + line);
    EXPECT_EQ(pellary::testing::errorOf([&] { readAgendaFile(file); }), 321);
  }
  // Fractional dates and an ID just below the top are still valid.
  writeFile(file, "PSIAGENDA5 4\n2147483646\t46000.5\t46000.75\t0\t0\t0\tOPEN\tLast\n");
  ASSERT_EQ(readAgendaFile(file).size(), 1u);
  EXPECT_EQ(readAgendaFile(file)[0].start, 46000.5);
}

}  // namespace
}  // namespace pellary::standins::psiwin
