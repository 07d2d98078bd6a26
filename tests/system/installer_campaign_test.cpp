// The installer killed at a call that changes a file (its Hushbank runs
// included), then run again: every time the folders end as an installation
// that was never interrupted, file for file, table for table, setting for
// setting. The suite sweeps a sample of the kill points; PELLARY_CRASH_POINTS=all
// (scripts/crash_campaign.sh installer) sweeps every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dao/dao.h"
#include "power_cut.h"
#include "support/fixtures.h"

namespace pellary {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ToolRun;

// One installation's folders.
struct Folders {
  TempDir dir;
  std::map<std::string, std::string> env() const {
    const fs::path& d = dir.path();
    return {{"PELLARY_HOME", (d / "program").string()},
            {"PELLARY_SETTINGS", (d / "settings").string()},
            {"PELLARY_STANDINS", (d / "standins").string()},
            {"PELLARY_LAUNCHER_DATA_HOME", (d / "launcher-data").string()},
            {"PELLARY_DESKTOP_DIR", (d / "desktop").string()},
            {"QT_QPA_PLATFORM", "offscreen"}};
  }
};

ToolRun install(const Folders& f, std::map<std::string, std::string> more = {},
                const std::vector<std::string>& args = {"--demo"}) {
  std::map<std::string, std::string> env = f.env();
  env.insert(more.begin(), more.end());
  const std::string bin = std::getenv("PELLARY_TEST_BIN") ? std::getenv("PELLARY_TEST_BIN") : "";
  return testing::runTool(bin + "/almoner-install", args, env, 300000);
}

// What an installation holds: every file's text with the folders' own path
// taken out, and the databank's tables as sorted rows.
std::map<std::string, std::string> snapshot(const Folders& f) {
  std::map<std::string, std::string> out;
  const std::string root = f.dir.path().string();
  for (const auto& e : fs::recursive_directory_iterator(f.dir.path())) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), f.dir.path()).string();
    // The databank is compared by its tables; its side files come and go.
    if (name.rfind("program/almoner.db", 0) == 0) continue;
    std::string text = testing::readFile(e.path());
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
      text.replace(at, root.size(), "<root>");
    out[name] = text;
  }
  dao::Database db = dao::Database::open((f.dir.path() / "program" / "almoner.db").string());
  // The engine's own tables (the planner's statistics) are no data of the installation.
  for (const auto& table :
       db.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                 "ORDER BY name")) {
    const std::string name = table[0].toString();
    std::vector<std::string> rows;
    for (const auto& row : db.select("SELECT * FROM \"" + name + "\"")) {
      std::string line;
      for (const Variant& v : row) line += (v.isNull() ? std::string("<null>") : v.toString()) + "|";
      rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    std::string all;
    for (const std::string& r : rows) all += r + "\n";
    out["table " + name] = all;
  }
  db.close();
  return out;
}

// The first difference between two snapshots, for the failure's message.
std::string firstDifference(const std::map<std::string, std::string>& want,
                            const std::map<std::string, std::string>& got) {
  for (const auto& [name, text] : want) {
    auto it = got.find(name);
    if (it == got.end()) return name + " is missing";
    if (it->second != text)
      return name + " differs (" + std::to_string(it->second.size()) + " bytes, not " + std::to_string(text.size()) +
             ")";
  }
  for (const auto& [name, text] : got)
    if (!want.count(name)) return name + " is left over";
  return {};
}

// Whether a rerun after an interruption left what a clean installation
// leaves; a failure says what differs, with when the run was interrupted.
bool convergedAfter(const std::string& when, const ToolRun& again, const std::map<std::string, std::string>& want,
                    const Folders& trial) {
  if (again.exitCode != 0) {
    ADD_FAILURE() << when << ": the rerun failed: " << again.out << again.err;
    return false;
  }
  const std::string difference = firstDifference(want, snapshot(trial));
  if (!difference.empty()) ADD_FAILURE() << when << ": " << difference;
  return difference.empty();
}

TEST(InstallerCampaign, AnInstallationKilledAtAnyCallFinishesOnTheNextRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  const char* shim = PELLARY_CRASH_SHIM;
  if (!std::getenv("PELLARY_TEST_BIN")) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  Folders clean;
  ASSERT_EQ(install(clean).exitCode, 0);
  const auto want = snapshot(clean);
  ASSERT_FALSE(want.empty());

  // A run that counts the calls names the kill points.
  Folders counting;
  const fs::path trace = counting.dir.path() / "trace";
  const fs::path counter = counting.dir.path() / "counter";
  ToolRun dry = install(counting, {{"LD_PRELOAD", shim},
                                   {"PELLARY_CRASH_UNDER", counting.dir.path().string()},
                                   {"PELLARY_CRASH_TRACE", trace.string()},
                                   {"PELLARY_CRASH_SHARED", counter.string()}});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  const std::string lines = testing::readFile(trace);
  const long calls = long(std::count(lines.begin(), lines.end(), '\n'));
  ASSERT_GT(calls, 100);

  // Every point on demand, otherwise an even spread of them and the last
  // two, where the final settings are saved.
  const char* points = std::getenv("PELLARY_CRASH_POINTS");
  const bool all = points && std::string(points) == "all";
  const long step = all ? 1 : std::max(1L, calls / 30);
  std::set<long> sample;
  for (long at = 1; at <= calls; at += step) sample.insert(at);
  sample.insert({calls - 1, calls});
  long tried = 0, converged = 0;
  for (long at : sample) {
    Folders trial;
    // Kill points fall in every folder the installation writes.
    install(trial, {{"LD_PRELOAD", shim},
                    {"PELLARY_CRASH_UNDER", trial.dir.path().string()},
                    {"PELLARY_CRASH_AT", std::to_string(at)},
                    {"PELLARY_CRASH_SHARED", (trial.dir.path() / "counter").string()}});
    fs::remove(trial.dir.path() / "counter");
    ++tried;
    const ToolRun again = install(trial);
    const std::string when = "killed before call " + std::to_string(at);
    if (convergedAfter(when, again, want, trial)) ++converged;
  }
  std::cout << "installer campaign: " << calls << " calls, " << tried << " kill points tried, " << converged
            << " converged\n";
}

// A power cut at a call of the installation (the run ended there, then what
// no sync kept taken back from its files, under both models of power_cut.h):
// the next run still ends as an installation that was never interrupted. The
// suite tries the last call, a spread of others and the call after each file
// of the Palm stand-in (the Palm demo makes them); PELLARY_POWER_POINTS=all
// (scripts/crash_campaign.sh --power installer) every one under both models.
TEST(InstallerCampaign, APowerCutAtAnyCallLeavesAnInstallationTheNextRunFinishes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the preloaded shim cannot come before the sanitizer's runtime";
#endif
  const char* shim = PELLARY_CRASH_SHIM;
  if (!std::getenv("PELLARY_TEST_BIN")) GTEST_SKIP() << "PELLARY_TEST_BIN not set";
  // The Palm demo: its stand-in's files (the HotSync manager among them) are made too.
  const std::vector<std::string> palm{"--demo", "--dates-plat", "12"};
  Folders clean;
  ASSERT_EQ(install(clean, {}, palm).exitCode, 0);
  ASSERT_TRUE(fs::exists(clean.dir.path() / "standins" / "PalmDesktop" / "HotSync.exe"));
  const auto want = snapshot(clean);

  Folders counting;
  const fs::path trace = counting.dir.path() / "trace";
  ToolRun dry = install(counting,
                        {{"LD_PRELOAD", shim},
                         {"PELLARY_CRASH_UNDER", counting.dir.path().string()},
                         {"PELLARY_CRASH_TRACE", trace.string()},
                         {"PELLARY_CRASH_SHARED", (counting.dir.path() / "counter").string()}},
                        palm);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  const std::string lines = testing::readFile(trace);
  const long calls = long(std::count(lines.begin(), lines.end(), '\n'));
  ASSERT_GT(calls, 100);

  const auto strict = testing::PowerCut::NamesNeedTheirFolderSynced, ext4 = testing::PowerCut::NamesKeptDataLost;
  const char* points = std::getenv("PELLARY_POWER_POINTS");
  std::vector<std::pair<long, testing::PowerCut>> cuts;
  if (points && std::string(points) == "all") {
    for (long at = 1; at <= calls; ++at) cuts.insert(cuts.end(), {{at, strict}, {at, ext4}});
  } else {
    cuts = {{calls, strict}, {calls, ext4}};
    for (long at = calls / 4, i = 0; at < calls; at += calls / 4, ++i) cuts.emplace_back(at, i % 2 ? strict : ext4);
    // Just after each file of the Palm stand-in is made, where a name may be kept without its data.
    std::map<std::string, long> lastChange;
    std::istringstream traced(lines);
    for (std::string line; std::getline(traced, line);) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos && line.find("/standins/PalmDesktop/", tab) != std::string::npos)
        lastChange[line.substr(tab + 1)] = std::atol(line.c_str());
    }
    for (const auto& [file, at] : lastChange)
      if (at < calls && fs::path(file).filename().string()[0] != '.') cuts.emplace_back(at + 1, ext4);
  }
  long tried = 0, converged = 0, restored = 0;
  for (const auto& [at, model] : cuts) {
    Folders trial;
    const TempDir stash;
    install(trial,
            {{"LD_PRELOAD", shim},
             {"PELLARY_CRASH_UNDER", trial.dir.path().string()},
             {"PELLARY_CRASH_AT", std::to_string(at)},
             {"PELLARY_CRASH_SHARED", (stash.path() / "counter").string()},
             {"PELLARY_POWER_LOG", (stash.path() / "power.log").string()},
             {"PELLARY_POWER_STASH", stash.path().string()}},
            palm);
    restored += testing::replayPowerCut(stash.path() / "power.log", trial.dir.path(), model).filesRestored;
    ++tried;
    const ToolRun again = install(trial, {}, palm);
    const std::string when = "power cut before call " + std::to_string(at) + ", " + testing::powerCutName(model);
    if (convergedAfter(when, again, want, trial)) ++converged;
  }
  std::cout << "installer power cut campaign: " << calls << " calls, " << tried << " cuts tried (" << restored
            << " files taken back), " << converged << " converged\n";
  EXPECT_GT(restored, 0);
}

}  // namespace
}  // namespace pellary
