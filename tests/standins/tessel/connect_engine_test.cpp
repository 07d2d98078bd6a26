/*
 * Checks a connect engine created through createConnectEngine and driven through reference-counted
 * interfaces, whose answers come later on a thread of its own as callbacks to an advised sink.
 * RecordingSink stores each callback as a Call tagged with a number for its kind and the thread it
 * ran on. Its next() blocks for up to ten seconds, so a test makes a request and then waits for
 * the matching answer. The fixtures build drive folders under deviceRoot() with addDrive. TearDown
 * checks that the engine gave back its hold on the sink and left no engine objects alive. Some
 * calls (ParsePath, MatchWildcard) answer at once, while the link follows the device folder
 * appearing and disappearing.
 */
#include "standins/tessel/connect_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "standins/psiwin/psiwin_engine.h"
#include "support/fixtures.h"

namespace pellary::standins::tessel {
namespace {

using pellary::testing::writeFile;

// One recorded callback: position names its kind, as set in RecordingSink, and value is filled
// only for listings and value answers.
struct Call {
  Call(int position, int32_t status, int32_t value = 0) : position(position), status(status), value(value) {}
  int position;
  int32_t status;
  int32_t value = 0;
  std::string drives;  // the drive list's strings joined by ","
  std::thread::id thread;
};

// Records every callback with the thread it came on.
class RecordingSink final : public IConnectEngineSink {
 public:
  // Refuses every other interface; refs only counts holds, so a test can check they balance.
  HResult QueryInterface(const char*, void**) override { return kNoInterface; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HResult OnStarted(int32_t s) override { return add({3, s}); }
  HResult OnLinkUp(int32_t s) override { return add({4, s}); }
  HResult OnLinkDown(int32_t s) override { return add({5, s}); }
  HResult OnEntryReady(int32_t s) override { return add({6, s}); }
  HResult OnListingReady(int32_t s, int32_t extra) override { return add({13, s, extra}); }
  HResult OnDrivesReady(int32_t s, const DriveListRecord* r) override {
    Call c{20, s};
    // The drive record holds NUL-terminated strings one after another, ended by an empty string;
    // the loop joins them with commas, so "C:", "D:" and "Z:" become "C:,D:,Z:".
    for (const char* p = r->bytes; *p; p += strlen(p) + 1) c.drives += std::string(c.drives.empty() ? "" : ",") + p;
    return add(c);
  }
  HResult OnDriveInfoReady(int32_t s) override { return add({21, s}); }
  // Only the status and the value are kept; the middle argument is ignored.
  HResult OnValueReady(int32_t s, int32_t, int32_t v) override { return add({23, s, v}); }
  // Other callbacks are recorded by position alone, with status 0.
  HResult OnOther(int position, int32_t, int32_t) override { return add({position, 0}); }

  // Waits for the next callback.
  Call next() {
    std::unique_lock lock(mutex);
    // Each call is handed out once, in arrival order, through the read index; after ten seconds
    // with nothing new it returns position -1, so the caller's position check fails instead of
    // hanging.
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return read < calls.size(); })) return Call{-1, 0};
    return calls[read++];
  }
  size_t pending() {
    std::lock_guard lock(mutex);
    return calls.size() - read;
  }

  // Starts at 1 for the test's own hold, and TearDown expects it back at 1.
  std::atomic<uint32_t> refs{1};

 private:
  HResult add(Call c) {
    // Stamped on the thread that runs the callback, so tests can tell it apart from their own
    // thread.
    c.thread = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex);
      calls.push_back(c);
    }
    changed.notify_all();
    return kOk;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  size_t read = 0;
};

// Packs three 32-bit values low byte first, followed by "rest", so the engine can read the first
// 12 bytes of the file back as the entry's three UIDs.
std::string le(uint32_t a, uint32_t b, uint32_t c) {
  std::string s;
  for (uint32_t v : {a, b, c})
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s + "rest";
}

class TesselEngine : public pellary::testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    const auto c = addDrive('C', "Internal");
    // Drive d is added in lower case; the engine lists it as "D:".
    addDrive('d', "Disk");
    addDrive('Z', "ROM");
    std::filesystem::create_directories(c / "Documents" / "Letters");
    writeFile(c / "Documents" / "Agenda", le(0x10000037, 0x1000006D, 0x10000084));
    writeFile(c / "Documents" / "notes.txt", "hi");
    writeFile(c / "readme.wrd", le(1, 2, 3));
    // Counts the live engine objects before this test, so TearDown can check that the test leaves
    // none behind.
    objectsBefore_ = liveEngineObjects();
    ASSERT_EQ(createConnectEngine(kEngineClsid, kEngineIid, &engine_), kOk);
    engine_->Advise(&sink_);
    // The first callback after Advise must be OnStarted, position 3.
    ASSERT_EQ(sink_.next().position, 3);
  }
  void TearDown() override {
    // Undoes any held answers or dropped link left by a test before the engine is released.
    holdAnswers(false);
    restoreLink();
    if (engine_) engine_->Release();
    EXPECT_EQ(sink_.refs.load(), 1u) << "the engine releases the sink it was given";
    EXPECT_EQ(liveEngineObjects(), objectsBefore_);
    IsolatedEnvTest::TearDown();
  }
  void connect() {
    engine_->Connect(0);
    ASSERT_EQ(sink_.next().position, 4);
  }
  template <class Obj, class Fn>
  Obj* ask(Fn request, int position, int32_t* status = nullptr) {
    Obj* obj = nullptr;
    request(&obj);
    Call c = sink_.next();
    EXPECT_EQ(c.position, position);
    if (status) *status = c.status;
    return obj;
  }
  std::vector<std::pair<std::string, bool>> walk(IConnectEntryList* list) {
    std::vector<std::pair<std::string, bool>> out;
    // Resets first, so the same list can be walked again; entries are fetched one at a time until
    // none comes, and each one is released after reading its name and folder bit.
    list->Reset();
    for (;;) {
      IConnectEntry* e = nullptr;
      uint32_t fetched = 0;
      list->Next(1, &e, &fetched);
      if (!fetched) break;
      char name[260];
      e->Name(name);
      AttributeRecord a;
      e->Attributes(&a);
      out.emplace_back(name, (a.bits & kAttrFolder) != 0);
      e->Release();
    }
    return out;
  }

  IConnectEngine* engine_ = nullptr;
  RecordingSink sink_;
  int objectsBefore_ = 0;
};

TEST_F(TesselEngine, AnswersArriveLaterFromAnotherThread) {
  engine_->Connect(0);
  const Call up = sink_.next();
  EXPECT_EQ(up.position, 4);
  EXPECT_EQ(up.status, 0);
  // The link-up answer runs on the engine's thread, not on the caller's.
  EXPECT_NE(up.thread, std::this_thread::get_id());

  // Held answers queue up and come in request order.
  holdAnswers(true);
  engine_->RequestValue(2);
  const auto rec = PathRecord::of("");
  engine_->RequestDrives(&rec);
  // While held, nothing is delivered, even after a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink_.pending(), 0u);
  holdAnswers(false);
  // Once released, the held answers come in request order: the value first, then the drives.
  const Call value = sink_.next();
  EXPECT_EQ(value.position, 23);
  EXPECT_EQ(value.value, 32);
  const Call drives = sink_.next();
  EXPECT_EQ(drives.position, 20);
  EXPECT_EQ(drives.drives, "C:,D:,Z:");
}

TEST_F(TesselEngine, DriveDetailsEntriesAndListings) {
  connect();
  int32_t status = 1;
  auto* drive = ask<IConnectDrive>(
      [&](IConnectDrive** d) {
        // Only the drive part of the path counts; the record reports the letter in upper case.
        const auto r = PathRecord::of("c:\\whatever");
        engine_->RequestDriveInfo(&r, d);
      },
      21, &status);
  ASSERT_EQ(status, 0);
  const DriveRecord* dr = nullptr;
  drive->Record(&dr);
  EXPECT_EQ(dr->letter, 'C');
  EXPECT_STREQ(dr->volume, "Internal");
  drive->Release();
  EXPECT_EQ(ask<IConnectDrive>(
                [&](IConnectDrive** d) {
                  // A path with no drive gives no object and a nonzero status.
                  const auto r = PathRecord::of("Q");
                  engine_->RequestDriveInfo(&r, d);
                },
                21, &status),
            nullptr);
  EXPECT_NE(status, 0);

  auto* entry = ask<IConnectEntry>(
      [&](IConnectEntry** e) {
        const auto r = PathRecord::of("C:\\DOCUMENTS\\agenda");
        engine_->RequestEntry(&r, e);
      },
      6, &status);
  ASSERT_EQ(status, 0);
  const EntryRecord* er = nullptr;
  entry->Record(&er);
  EXPECT_EQ(er->uid(0), 0x10000037u);
  EXPECT_EQ(er->uid(1), 0x1000006Du);
  EXPECT_EQ(er->uid(2), 0x10000084u);
  char name[260];
  entry->Name(name);
  // The lookup ignores case, but Name returns the spelling on disk.
  EXPECT_STREQ(name, "Agenda");
  entry->Release();
  // A missing file, a wildcard, a path climbing past the drive and an unknown drive each fail with
  // no entry.
  for (const char* missing : {"C:\\Documents\\nothing", "C:\\*.*", "C:\\Documents\\..\\..\\..", "X:\\a"}) {
    EXPECT_EQ(ask<IConnectEntry>(
                  [&](IConnectEntry** e) {
                    const auto r = PathRecord::of(missing);
                    engine_->RequestEntry(&r, e);
                  },
                  6, &status),
              nullptr)
        << missing;
    EXPECT_NE(status, 0) << missing;
  }

  auto* list = ask<IConnectEntryList>(
      [&](IConnectEntryList** l) {
        const auto r = PathRecord::of("C:\\Documents\\*.*");
        engine_->RequestListing(&r, l);
      },
      13, &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::pair<std::string, bool>> all = {{"Agenda", false}, {"Letters", true}, {"notes.txt", false}};
  EXPECT_EQ(walk(list), all);
  // The second walk after Reset must give the same entries.
  EXPECT_EQ(walk(list), all) << "a reset walks again";
  list->Release();
  list = ask<IConnectEntryList>(
      [&](IConnectEntryList** l) {
        // The pattern's case does not matter: *.TXT finds notes.txt.
        const auto r = PathRecord::of("C:\\Documents\\*.TXT");
        engine_->RequestListing(&r, l);
      },
      13, &status);
  EXPECT_EQ(walk(list), (std::vector<std::pair<std::string, bool>>{{"notes.txt", false}}));
  list->Release();
  EXPECT_EQ(ask<IConnectEntryList>(
                [&](IConnectEntryList** l) {
                  const auto r = PathRecord::of("C:\\Nowhere\\*.*");
                  engine_->RequestListing(&r, l);
                },
                13, &status),
            nullptr);
  EXPECT_NE(status, 0);
}

// A FIFO among the device's files, and one in the place of the device's own
// value file: listed as it is (a file with no UIDs) or passed over, never
// opened to wait on a writer, so the answers come and releasing the engine
// returns. A reader that
// waited would hang the engine's thread for good: the alarm ends the test
// program instead.
TEST_F(TesselEngine, SpecialFilesAreListedWithoutBeingRead) {
  const std::filesystem::path documents = deviceRoot() / "C" / "Documents";
  // One FIFO sits among the listed files and one takes the place of the value file; opening either
  // for reading would block.
  ASSERT_EQ(::mkfifo((documents / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((deviceRoot() / "value.txt").c_str(), 0600), 0);
  ::alarm(30);
  connect();
  engine_->RequestValue(2);
  const Call value = sink_.next();
  EXPECT_EQ(value.position, 23);
  EXPECT_EQ(value.value, 32) << "the usual value when the device's file is no file";

  int32_t status = 1;
  auto* list = ask<IConnectEntryList>(
      [&](IConnectEntryList** l) {
        const auto r = PathRecord::of("C:\\Documents\\*.*");
        engine_->RequestListing(&r, l);
      },
      13, &status);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(walk(list), (std::vector<std::pair<std::string, bool>>{
                            {"Agenda", false}, {"Letters", true}, {"notes.txt", false}, {"pipe", false}}));
  list->Release();
  auto* entry = ask<IConnectEntry>(
      [&](IConnectEntry** e) {
        const auto r = PathRecord::of("C:\\Documents\\pipe");
        engine_->RequestEntry(&r, e);
      },
      6, &status);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(status, 0);
  const EntryRecord* er = nullptr;
  entry->Record(&er);
  // The FIFO is reported with a zero first UID.
  EXPECT_EQ(er->uid(0), 0u);
  entry->Release();
  // Released here, inside the alarm window, and nulled so that TearDown does not release it again.
  engine_->Release();
  engine_ = nullptr;
  ::alarm(0);
}

TEST_F(TesselEngine, ParsePathAndWildcardsAnswerAtOnce) {
  struct Case {
    const char* in;
    const char* text;
    uint16_t drive, path;
  } cases[] = {
      {"C:\\Documents\\Agenda", "C:\\Documents\\Agenda", 2, 11},
      {"C:\\*.*", "C:\\*.*", 2, 1},
      {"D:", "D:", 2, 0},
      {"Agenda", "", 0, 0},
      {"sub\\Agenda", "", 0, 4},
      {"", "", 0, 0},
  };
  // pathLength counts the folder part up to and including the last backslash: "\Documents\" is 11,
  // "\" is 1 and "sub\" is 4, while text stays empty when there is no drive.
  for (const auto& c : cases) {
    ParseResult r;
    engine_->ParsePath(c.in, 0, 0, &r);
    EXPECT_STREQ(r.text, c.text) << c.in;
    EXPECT_EQ(r.driveLength, c.drive) << c.in;
    EXPECT_EQ(r.pathLength, c.path) << c.in;
  }
  struct Match {
    const char* name;
    const char* pattern;
    int32_t fold, expected;
  } matches[] = {
      {"Agenda.AGN", "*.agn", 1, 1}, {"Agenda.AGN", "*.agn", 0, 0}, {"Agenda", "*.*", 1, 1}, {"abc", "a?c", 1, 1},
      {"abcd", "a?c", 1, 0},         {"x.wrd", "*wrd", 1, 1},       {"", "*", 1, 1},         {"ab", "*b*b", 1, 0}};
  // fold 1 ignores case and 0 does not; "*.*" matches a name with no dot, and "*b*b" needs two
  // b's, so "ab" fails.
  for (const auto& m : matches) {
    int32_t result = -1;
    engine_->MatchWildcard(m.name, m.pattern, m.fold, &result);
    EXPECT_EQ(result, m.expected) << m.name << " " << m.pattern;
  }
  // Neither call sends any callback.
  EXPECT_EQ(sink_.pending(), 0u);
}

TEST_F(TesselEngine, LinkDropsAndReturns) {
  connect();
  // Dropping the link sends OnLinkDown (5), and a request while it is down answers with a nonzero
  // status.
  dropLink();
  EXPECT_EQ(sink_.next().position, 5);
  engine_->RequestValue(2);
  EXPECT_NE(sink_.next().status, 0) << "no answers from a device that is gone";
  restoreLink();
  EXPECT_EQ(sink_.next().position, 4);
}

TEST(TesselEngineCreation, OnlyByItsClassAndWhileTheSuiteIsThere) {
  IConnectEngine* e = nullptr;
  // An unknown class id is not registered, and a known class asked for the wrong interface gives
  // kNoInterface and leaves the out-pointer null.
  EXPECT_EQ(createConnectEngine("{00000000-0000-0000-0000-000000000001}", kEngineIid, &e), kClassNotRegistered);
  EXPECT_EQ(createConnectEngine(kEngineClsid, kSinkIid, &e), kNoInterface);
  EXPECT_EQ(e, nullptr);
  // With an empty maker installed the class counts as unregistered; the old maker is put back
  // before anything else is created.
  auto old = setEngineMaker({});
  EXPECT_EQ(createConnectEngine(kEngineClsid, kEngineIid, &e), kClassNotRegistered);
  setEngineMaker(old);
  const int live = liveEngines();
  ASSERT_EQ(createConnectEngine(kEngineClsid, kEngineIid, &e), kOk);
  // liveEngines rises by one for the new engine and falls back after its single Release.
  EXPECT_EQ(liveEngines(), live + 1);
  e->Release();
  EXPECT_EQ(liveEngines(), live);
}

// Starts with no drives and no engine, so each test chooses when the device folder appears.
class TesselEngineDevice : public pellary::testing::IsolatedEnvTest {
 protected:
  void TearDown() override {
    if (engine) engine->Release();
    IsolatedEnvTest::TearDown();
  }
  // An engine told to connect: it answers OnLinkUp once the device is there.
  void connectEngine() {
    ASSERT_EQ(createConnectEngine(kEngineClsid, kEngineIid, &engine), kOk);
    engine->Advise(&sink);
    EXPECT_EQ(sink.next().position, 3);
    engine->Connect(0);
  }
  RecordingSink sink;
  IConnectEngine* engine = nullptr;
};

// The handheld is plugged in and pulled out by its folder appearing and
// going; the engine notices by itself, whenever it happens.
TEST_F(TesselEngineDevice, TheLinkFollowsTheDeviceFolder) {
  connectEngine();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Without a drive folder, Connect sends nothing.
  EXPECT_EQ(sink.pending(), 0u) << "without its folder the link does not come up";
  addDrive('C', "Internal");
  EXPECT_EQ(sink.next().position, 4);

  const std::filesystem::path away = deviceRoot().string() + ".away";
  // Moving the device folder away and back counts as unplugging and plugging in again, each
  // noticed once.
  std::filesystem::rename(deviceRoot(), away);
  EXPECT_EQ(sink.next().position, 5);
  std::filesystem::rename(away, deviceRoot());
  EXPECT_EQ(sink.next().position, 4);
  std::filesystem::remove_all(deviceRoot());
  EXPECT_EQ(sink.next().position, 5);
  // The stand-ins folder itself gone and made again: still noticed.
  std::filesystem::remove_all(deviceRoot().parent_path());
  std::filesystem::create_directories(deviceRoot());
  EXPECT_EQ(sink.next().position, 4);
  EXPECT_EQ(sink.pending(), 0u);
}

// The dialogs and PsiWin reach one handheld: the agenda PsiWin's agenda
// object makes is the file the engine lists, with a Series 5 agenda's UIDs.
TEST_F(TesselEngineDevice, ListsTheAgendaPsiWinMakesWithItsUids) {
  addDrive('C', "Internal");
  // The agenda is made by the psiwin code with its own leading bytes, which the engine must read
  // back as UIDs.
  psiwin::createAgendaFile("C:\\Documents\\Agenda");
  connectEngine();
  EXPECT_EQ(sink.next().position, 4);
  IConnectEntry* entry = nullptr;
  const auto path = PathRecord::of("c:\\documents\\agenda");
  engine->RequestEntry(&path, &entry);
  ASSERT_EQ(sink.next().status, 0);
  ASSERT_NE(entry, nullptr);
  const EntryRecord* rec = nullptr;
  entry->Record(&rec);
  // These values come from the psiwin agenda header, not from the le() file used in the earlier
  // tests.
  EXPECT_EQ(rec->uid(0), 0x10000050u);
  EXPECT_EQ(rec->uid(1), 0x1000006Du);
  EXPECT_EQ(rec->uid(2), 0x10000084u);
  entry->Release();
  // A freshly made agenda holds no entries.
  EXPECT_TRUE(psiwin::readAgendaFile(psiwin::devicePath("C:\\Documents\\Agenda")).empty());
}

}  // namespace
}  // namespace pellary::standins::tessel
