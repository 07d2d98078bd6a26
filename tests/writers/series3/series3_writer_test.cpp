#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/registry.h"
#include "platform/automation/class_registry.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/oledate.h"
#include "standins/psiwin/psiwin_engine.h"
#include "support/fixtures.h"
#include "writers/series3/series3_writer.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;
namespace psi = standins::psiwin;
using testing::readFile;
using testing::writeFile;

fs::path quollModule() {
  const char* bin = std::getenv("PELLARY_TEST_BIN");
  // Without PELLARY_TEST_BIN the path is empty, and SetUp skips every fixture test.
  if (!bin) return {};
  return fs::path(bin) / ".." / "lib" / "libquoll.so";
}

// Two bytes, low byte first; bits above 15 are dropped, so u16(20) gives the bytes 20 and 0.
std::string u16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// A 20-byte agenda whose last two header bytes point at offset 20, the end of the file, so
// records() finds no record in it.
const std::string kEmptyAgenda = std::string(18, '\x5A') + u16(20);

// The records of a Series 3 agenda file: type and body.
struct Rec {
  int type;
  std::string body;
};
std::vector<Rec> records(const std::string& file) {
  std::vector<Rec> out;
  // Bytes 18 and 19 hold the offset of the first record, low byte first.
  size_t pos = uint8_t(file[18]) | (uint8_t(file[19]) << 8);
  while (pos + 2 <= file.size()) {
    const uint32_t h = uint8_t(file[pos]) | (uint8_t(file[pos + 1]) << 8);
    // The 2-byte header holds the type in its top 4 bits and the body length in its low 12; header
    // 0x2005 gives type 2 with 5 body bytes, and the next record starts 7 bytes on.
    const size_t len = h & 0x0FFF;
    // substr clamps a length that runs past the end; pos then passes size(), so the loop stops.
    out.push_back({int(h >> 12), file.substr(pos + 2, len)});
    pos += 2 + len;
  }
  return out;
}

// Records what the writer shows: each status text and each progress value in call order, and the
// last Next-enabled state.
class RecordingView : public Psion3View {
 public:
  std::vector<std::string> statuses;
  std::vector<int16_t> progress;
  bool nextEnabled = false;
  void setStatus(const std::string& t) override { statuses.push_back(t); }
  void setNextEnabled(bool e) override { nextEnabled = e; }
  void setProgress(int16_t p) override { progress.push_back(p); }
  void showProgress() override {}
  void setDefaultPointer() override {}
};

class Series3Test : public testing::IsolatedEnvTest {
 protected:
  void SetUp() override {
    IsolatedEnvTest::SetUp();
    const fs::path module = quollModule();
    // The skip comes before anything is registered, so a missing module leaves no server or
    // classes behind.
    if (module.empty() || !fs::exists(module)) GTEST_SKIP() << "libquoll.so not built";
    platform::automation::registerServer(module);
    psi::registerPsiWinClasses();
    fs::create_directories(home());
    // Every test starts from an empty agenda at C:\Agenda\Diary.agn on the device.
    writeFile(psi::deviceFolder() / "C" / "Agenda" / "Diary.agn", kEmptyAgenda);
    resetBps3();
    Bps3().view = &view_;
    // commits_ counts commit calls; the tests expect one after a full write-back and none after a
    // failure or a stalled copy.
    Bps3().commit = [this] { ++commits_; };
    // Every message is recorded and answered with OK, so no test waits on a dialog; TearDown puts
    // the previous presenter back before resetting the writer.
    old_ = setMessagePresenter([this](const MessageRequest& r) {
      messages_.push_back(r.text);
      return mb::OK;
    });
  }
  void TearDown() override {
    setMessagePresenter(old_);
    resetBps3();
    IsolatedEnvTest::TearDown();
  }
  // Loads the controls and lets the engine connect.
  void connect() {
    Bps3_LoadControls();
    Bps3().doEvents();
  }
  std::string deviceFile() { return readFile(psi::deviceFolder() / "C" / "Agenda" / "Diary.agn"); }

  RecordingView view_;
  int commits_ = 0;
  std::vector<std::string> messages_;
  MessagePresenter old_;
};

RelayEventRecord event(const std::string& title, double start, double end) {
  RelayEventRecord r;
  r.Title = title;
  r.StartDate = start;
  r.EndDate = end;
  return r;
}

TEST_F(Series3Test, AddsThroughQuollAndCopiesTheFileBack) {
  connect();
  EXPECT_TRUE(view_.nextEnabled);
  Bps3_SetAgendaFile("C:\\Agenda\\Diary.agn");
  // Choosing the file also stores it under Settings/PsionAgendaFile.
  EXPECT_EQ(Breg_GetRegSetting("Settings", "PsionAgendaFile"), "C:\\Agenda\\Diary.agn");
  // pct is passed by reference, and the view's progress ends up as 40 then 90, the values given to
  // the two adds.
  Bps3().writePass = [] {
    int16_t pct = 40;
    auto one = event("Opera Café Ö", platform::oleFromCivil(2026, 3, 5), platform::oleFromCivil(2026, 3, 5));
    one.Memo = "Bring tickets";
    Bps3_AddEvent(one, pct);
    pct = 90;
    auto three = event("Festival", platform::oleFromCivil(2026, 3, 10), platform::oleFromCivil(2026, 3, 12));
    Bps3_AddEvent(three, pct);
  };
  ASSERT_TRUE(Bps3_psion3Handler());
  EXPECT_EQ(commits_, 1);
  EXPECT_EQ(view_.progress, (std::vector<int16_t>{40, 90}));

  const std::string file = deviceFile();
  EXPECT_EQ(file, readFile(home() / "Psi3.agn"));  // the PC copy stays
  // é is code page 850's byte 130, Ö stays Windows-1252's byte 214.
  EXPECT_NE(file.find("Opera Caf\x82 \xD6"), std::string::npos);
  // The memo is written with a full stop added, as Bps3_NoteText does below.
  EXPECT_NE(file.find("Bring tickets."), std::string::npos);
  auto recs = records(file);
  int untimed = 0, repeats = 0;
  // Counts record types 2 and 5 over all records of the returned file.
  for (const auto& r : recs) {
    untimed += r.type == 2;
    repeats += r.type == 5;
  }
  EXPECT_EQ(untimed, 2);
  EXPECT_EQ(repeats, 1);  // only the three-day event repeats
}

TEST_F(Series3Test, DeleteFindsTheConvertedTitle) {
  connect();
  Bps3_SetAgendaFile("C:\\Agenda\\Diary.agn");
  const double day = platform::oleFromCivil(2026, 4, 1);
  Bps3().writePass = [&] {
    int16_t pct = 50;
    // The accented title is stored as converted bytes, so the delete has to convert its title the
    // same way to find the record.
    auto r = event("Musée été", day, day);
    Bps3_AddEvent(r, pct);
  };
  ASSERT_TRUE(Bps3_psion3Handler());
  Bps3().writePass = [&] {
    int16_t pct = 100;
    RelayEventRecord r;
    r.StartDate = day;
    r.Title = "Musée été";
    Bps3_DelEvent(r, pct);
  };
  ASSERT_TRUE(Bps3_psion3Handler());
  auto recs = records(deviceFile());
  // The deleted record stays in the file, the only record there, with its type set to 0.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, 0);  // marked deleted
}

TEST_F(Series3Test, SpecialCharGivesCodePage850Bytes) {
  // The Windows-1252 character whose byte is the code page 850 code.
  EXPECT_EQ(Bps3_SpecialChar("é"), "\u201A");  // 130
  EXPECT_EQ(Bps3_SpecialChar("ü"), "\u0081");  // 129, undefined in Windows-1252
  EXPECT_EQ(Bps3_SpecialChar("À"), "\u00B7");  // 183
  // Characters it doesn't map, Ö among them, pass through unchanged.
  EXPECT_EQ(Bps3_SpecialChar("Ö å ø x"), "Ö å ø x");
}

TEST(Series3Note, CompactLayout) {
  // The locale is pinned to C, so the expected text, above all the date, does not depend on the
  // host.
  testing::ScopedLocale locale("C");
  RelayEventRecord r;
  r.URL = "example.org";
  EXPECT_EQ(Bps3_NoteText(r), "\r\nWebsite: http://example.org");
  r = {};
  r.Memo = "M";
  r.TelCountry = "44";
  r.TelPrefix = "20";
  r.Tel = "123";
  r.OnSale = platform::oleFromCivil(2026, 1, 2);
  r.MemoLong = "Long";
  // The memo ends in a full stop, the phone appears as +country (prefix)number on its own line,
  // the on-sale date is day first, and MemoLong comes last.
  EXPECT_EQ(Bps3_NoteText(r), "M.\r\n Tel: +44 (20)123\r\nTickets on sale: 02/01/2026\r\nLong");
  r = {};
  r.TelCountry = "44";
  // A country code with no number gives no phone line, so the note is empty.
  EXPECT_EQ(Bps3_NoteText(r), "");
}

TEST_F(Series3Test, MissingDeviceFileFailsWithoutWritingBack) {
  connect();
  Bps3_SetAgendaFile("C:\\Agenda\\Missing.agn");
  bool wrote = false;
  Bps3().writePass = [&] { wrote = true; };
  // With the file missing, writePass never runs, nothing commits, the state is kPsiFailed and one
  // message names the path.
  EXPECT_FALSE(Bps3_psion3Handler());
  EXPECT_FALSE(wrote);
  EXPECT_EQ(commits_, 0);
  EXPECT_EQ(Bps3().stateCode, kPsiFailed);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Error : couldn't find C:\\Agenda\\Missing.agn"}));
}

TEST_F(Series3Test, FileInUseOnTheDeviceIsTold) {
  connect();
  writeFile(psi::deviceFolder() / "C" / "Agenda" / "Diary.agn.inuse", "");
  Bps3_SetAgendaFile("C:\\Agenda\\Diary.agn");
  EXPECT_FALSE(Bps3_psion3Handler());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "Error : File C:\\Agenda\\Diary.agn is in use. Please ensure the file is closed before clicking OK to "
            "continue");
}

// A fake clock that moves on by a step at every reading.
struct StepClock {
  double now;
  double step;
  // Returns the current reading, then advances and wraps past 86400 s; from 86300 with step 10,
  // the tenth reading is 86390 and the eleventh is 0.
  double operator()() {
    double t = now;
    now += step;
    if (now >= 86400) now -= 86400;
    return t;
  }
};

TEST_F(Series3Test, StalledCopyEndsAfterTheLimitAcrossMidnight) {
  connect();
  Bps3_SetAgendaFile("C:\\Agenda\\Diary.agn");
  // Copies are held, so the first copy never finishes and the wait must end at its time limit.
  std::dynamic_pointer_cast<psi::PsiWinEngine>(Bps3().engine)->holdCopies(true);
  auto clock = std::make_shared<StepClock>(StepClock{86400 - 100, 10});
  int readings = 0;
  Bps3().timer = [clock, &readings] {
    ++readings;
    return (*clock)();
  };
  EXPECT_FALSE(Bps3_psion3Handler());
  EXPECT_TRUE(messages_.empty());  // no message of its own
  // At 10 s per reading, 41 to 44 readings span about 400 s, so the wrap to 0 after ten readings
  // did not cut the wait short.
  EXPECT_GT(readings, 40);         // it waited the full 400 s past midnight
  EXPECT_LT(readings, 45);
}

TEST_F(Series3Test, StalledCopyBackKeepsTheProfile) {
  connect();
  Bps3_SetAgendaFile("C:\\Agenda\\Diary.agn");
  auto clock = std::make_shared<StepClock>(StepClock{1000, 5});
  Bps3().timer = [clock] { return (*clock)(); };
  Bps3().writePass = [] {
    // Holding copies only inside writePass lets the copy to the PC finish and stalls only the copy
    // back.
    std::dynamic_pointer_cast<psi::PsiWinEngine>(Bps3().engine)->holdCopies(true);
    int16_t p = 1;
    auto r = event("Late", platform::oleFromCivil(2026, 5, 1), platform::oleFromCivil(2026, 5, 1));
    Bps3_AddEvent(r, p);
  };
  EXPECT_FALSE(Bps3_psion3Handler());
  EXPECT_EQ(commits_, 0);
  EXPECT_EQ(deviceFile(), kEmptyAgenda);                   // the device is unchanged
  EXPECT_NE(readFile(home() / "Psi3.agn"), kEmptyAgenda);  // the PC copy holds the entry
}

TEST_F(Series3Test, NoDeviceTimesOutTheConnection) {
  // With no device folder, connect() reports a connection time-out and the state becomes
  // kPsiFailed.
  fs::remove_all(psi::deviceFolder());
  connect();
  EXPECT_EQ(messages_, (std::vector<std::string>{"PsiWinEng OnConnect timed out - please check the connections"}));
  EXPECT_EQ(Bps3().stateCode, kPsiFailed);
}

TEST_F(Series3Test, CopyCodesAsTheEngineReportsThem) {
  connect();
  struct Case {
    int32_t code;
    int32_t stateAfter;
    const char* message;
  };
  // Codes 0 and 183 both count as a finished copy; 2 gives the couldn't-find message built from
  // messagePath; 5 gives the generic message with its number.
  const Case cases[] = {{0, kPsiCopyDone, nullptr},
                        {183, kPsiCopyDone, nullptr},
                        {2, kPsiFailed, "Error : couldn't find C:\\X.agn"},
                        {5, kPsiFailed, "Problem copying file : error #5"}};
  Bps3().messagePath = "C:\\X.agn";
  for (const auto& c : cases) {
    messages_.clear();
    // Each case starts from the awaiting-copy state, so one case's result cannot carry into the
    // next.
    Bps3().stateCode = kPsiCopyAwaited;
    Bps3_EngineEvent(psi::OnCopyDone, c.code);
    EXPECT_EQ(Bps3().stateCode, c.stateAfter) << c.code;
    EXPECT_EQ(messages_.size(), c.message ? 1u : 0u) << c.code;
    if (c.message && !messages_.empty()) {
      EXPECT_EQ(messages_[0], c.message);
    }
  }
}

TEST_F(Series3Test, WriterErrorsEndTheProgram) {
  // No Quoll control: the add reports under its own name and the program ends.
  int16_t p = 0;
  auto r = event("X", platform::oleFromCivil(2026, 1, 1), platform::oleFromCivil(2026, 1, 1));
  EXPECT_THROW(Bps3_AddEvent(r, p), ProgramEnded);
}

}  // namespace
}  // namespace pellary

namespace pellary {
namespace {

// The copy wait's clock never steps back within a day: a step back reads as a
// whole day gone by and the copy as stalled. Watched across one second change.
TEST(Series3Clock, DoesNotStepBackAtASecondChange) {
  // resetBps3 gives the writer its default timer, the clock under test; the second call leaves a
  // clean state for later tests.
  resetBps3();
  const auto timer = Bps3().timer;
  ASSERT_TRUE(timer);
  // The loop ends at the first second change; the bound only stops a stuck clock, so a
  // starved process on a loaded machine cannot miss the change.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  double last = timer();
  bool crossed = false;
  while (std::chrono::steady_clock::now() < until && !crossed) {
    const double now = timer();
    // A drop of 43200 s or more is read as a wrap at midnight and allowed; any smaller drop fails
    // the test.
    if (now < last && last - now < 43200) FAIL() << "stepped back from " << last << " to " << now;
    // The loop ends when the whole-second part changes, for example from 41.98 to 42.01.
    crossed = std::floor(now) != std::floor(last);
    last = now;
  }
  EXPECT_TRUE(crossed);
  resetBps3();
}

}  // namespace
}  // namespace pellary
