// Builds a large databank (5,000 categories, 200,000 events, a profile of
// 1,000 chosen categories and 40,000 written events), then times the start-up
// loads and the final selection against their goals, the reference tree's
// fill at three sizes with another product's 30,000 templates stored first
// (beside a plain loop reading the same rows into the same tree), and the
// real program's start with "cue_setting" until the selection screen is
// drawn, with those 30,000 templates and 999 of the shown product. Prints
// figures; the exit code is 0 whatever they are.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../scratch.h"
#include "bench/common/bench_databank.h"
#include "core/databank.h"
#include "core/final_selection.h"
#include "core/products.h"
#include "core/profile_lists.h"
#include "core/registry.h"
#include "core/screen_link.h"
#include "core/tree_keys.h"
#include "core/tree_view.h"
#include "core/trees.h"
#include "platform/dao/dao.h"
#include "platform/errors.h"
#include "platform/oledate.h"
#include "reference/reference_tree.h"

using namespace pellary;
using namespace pellary::bench;
namespace fs = std::filesystem;

namespace {

// Prints one timing row: the label left-aligned in 34 columns, then the seconds to three decimals
// in an 8-wide field.
void line(const char* what, double secs) { std::printf("  %-34s %8.3f s\n", what, secs); }

// Declared here so that spawn can copy this process's own environment into the child's.
extern "C" char** environ;

// Runs a program of the build's bin folder with extra environment variables;
// with `until` given, reads its output until a line starting with it and
// returns the seconds from the start to that line, then ends the program.
double spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
             const std::string& until = {}) {
  // The child's environment is extraEnv first, then each inherited variable whose name extraEnv
  // does not set. For example, with extraEnv holding "PELLARY_HOME=/a" and the parent holding
  // "PELLARY_HOME=/b", only "/a" reaches the child.
  std::vector<std::string> env = extraEnv;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const std::string name = v.substr(0, v.find('='));
    bool replaced = false;
    for (const auto& x : extraEnv) replaced = replaced || x.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(v);
  }
  // Null-terminated pointer arrays into args and env, which stay alive until after posix_spawn
  // returns.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The child's stdout becomes the pipe's write end. The child closes its read end so that only
  // the parent reads.
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  // Taken before posix_spawn, so the figure includes the process's own start.
  const auto start = Clock::now();
  // posix_spawn does not search PATH, so argv[0] must be a full path; every caller builds it from
  // the bin folder.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read returns 0 once the child closes stdout; otherwise
  // the loop would only end through the 30 s poll timeout.
  close(out[1]);
  if (failed) {
    close(out[0]);
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return -1;
  }
  // found stays -1 unless the wanted line is seen. The output is searched as a whole after each
  // read, matching `until` either at the very start or just after a newline.
  double found = -1;
  std::string text;
  char buf[4096];
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // nothing for 30 s: give up
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    if (!until.empty() && (text.rfind(until, 0) == 0 || text.find("\n" + until) != std::string::npos)) {
      found = seconds(start, Clock::now());
      kill(pid, SIGTERM);
      break;
    }
  }
  // The child is reaped whether it was sent SIGTERM, ended on its own, or the loop gave up.
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Without `until`, the result is 0 only for a normal exit with code 0; any other ending gives
  // -1.
  if (until.empty()) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  if (found < 0) std::fprintf(stderr, "%s never said \"%s\"; it wrote:\n%s\n", argv[0], until.c_str(), text.c_str());
  return found;
}

// The real program started with "cue_setting" on a fresh installation whose
// databank is the bench databank: seconds until the selection screen is drawn.
void startToScreen(const fs::path& root) {
  // /proc/self/exe locates this bench's binary; the installer, the registry tool and the program
  // are expected beside it.
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const std::vector<std::string> env = {"PELLARY_HOME=" + (root / "program").string(),
                                        "PELLARY_SETTINGS=" + (root / "settings").string(),
                                        "PELLARY_STANDINS=" + (root / "standins").string(),
                                        "PELLARY_LAUNCHER_DATA_HOME=" + (root / "launcher-data").string(),
                                        "PELLARY_DESKTOP_DIR=" + (root / "desktop").string(),
                                        "QT_QPA_PLATFORM=offscreen"};
  // spawn returns 0 only when almoner-install exits with code 0. Any other result skips the timed
  // runs.
  if (spawn({(bin / "almoner-install").string()}, env) != 0) {
    std::printf("  almoner-install failed\n");
    return;
  }
  const std::string user = "HKEY_CURRENT_USER\\Software\\Brackwater\\Pellary Almoner\\";
  const std::vector<std::array<std::string, 3>> settings = {{"User", "FirstRun", "False"},
                                                            {"Support", "HighNodeCount", "1"},
                                                            {"Support", "Node0", "3"},
                                                            {"Support", "Node1", "4"}};
  // The return values of these registry writes are not checked.
  for (const auto& [section, name, value] : settings)
    spawn({(bin / "almoner-reg").string(), "set", user + section, name, value}, env);
  const fs::path databank = root / "program" / "almoner.db";
  // Removed first, so that create starts from an empty file rather than one left by the installer.
  fs::remove(databank);
  {
    // Product 3's rows from buildDatabank are replaced: product 9's 30,000 templates are added
    // before product 3's 999. The databank is closed before the program opens it.
    dao::Database db = dao::Database::create(databank);
    buildDatabank(db);
    // Another product's templates stored before the shown product's.
    db.execute("DELETE FROM RETemplate WHERE Product_Id = 3; DELETE FROM REStructure WHERE Product_Id = 3");
    addTopics(db, 9, 30000);
    addTopics(db, 3, 999);
    db.close();
  }
  std::vector<std::string> withReport = env;
  withReport.push_back("PELLARY_REPORT_DRAWN=1");
  std::vector<double> runs;
  // Three runs, each waiting for a line starting with "pelmon: screen drawn". A run that never
  // prints it counts as -1.
  for (int i = 0; i < 3; ++i)
    runs.push_back(spawn({(bin / "pelmon").string(), "cue_setting"}, withReport, "pelmon: screen drawn"));
  std::printf(
      "Start to screen (pelmon cue_setting, offscreen, the bench databank, 30,000 templates of another "
      "product stored before 999 of the shown one):\n");
  std::printf("  runs %.3f s, %.3f s, %.3f s\n", runs[0], runs[1], runs[2]);
  // Because failures count as -1, they sort first. One failure, as in [-1, 0.9, 1.1], still gives
  // a median of 0.9; two failures give -1, which the median >= 0 check reports as not met.
  std::sort(runs.begin(), runs.end());
  const double median = runs[1];
  std::printf("  %-34s %8.3f s   goal < 1.5 s: %s\n", "start to selection screen (median)", median,
              median >= 0 && median < 1.5 ? "met" : "not met");
}

// The plain loop: the same product's templates and links read in two
// queries and put into a tree, parents before children.
double plainTree(int product) {
  // The timing covers both queries as well as building the tree.
  const auto a = Clock::now();
  MemoryTreeView tree;
  std::map<int32_t, std::string> names;
  dao::Recordset t = Bsql_DataBank().openRecordset("SELECT Template_Id, Name FROM RETemplate WHERE Product_Id = " +
                                                   std::to_string(product));
  for (; !t.eof(); t.moveNext()) names[t["Template_Id"].value().toLong()] = t["Name"].value().toString();
  t.close();
  dao::Recordset links = Bsql_DataBank().openRecordset(
      "SELECT ParentTemplate_Id, ChildTemplate_Id FROM REStructure WHERE Product_Id = " + std::to_string(product) +
      " ORDER BY ChildTemplate_Id");
  // Each child's key is derived from its parent's key; parent 1 counts as the root, so its
  // children go in at the top level. Links arrive in child order, so a parent is placed first only
  // when its id is below its child's. A child whose parent has no key yet is skipped, and so are
  // its descendants.
  std::map<int32_t, std::string> keyOf;
  for (; !links.eof(); links.moveNext()) {
    const int32_t parent = links["ParentTemplate_Id"].value().toLong(),
                  child = links["ChildTemplate_Id"].value().toLong();
    const std::string parentKey = parent == 1 ? std::string() : keyOf[parent];
    if (parent != 1 && parentKey.empty()) continue;
    const std::string key = topicKey(parentKey, child);
    keyOf[child] = key;
    tree.add(parentKey, parentKey.empty() ? TreeRelation::Last : TreeRelation::Child, key, names[child]);
  }
  links.close();
  return seconds(a, Clock::now());
}

// The reference tree's fill at three sizes of the shown product, with
// another product's 30,000 templates stored first.
void treeGrowth(std::vector<std::unique_ptr<MemoryTreeView>>& trees) {
  dao::Database& db = Bsql_DataBank();
  // Products 3 and 9 are cleared. The 30,000 templates of product 9 are stored once, before any of
  // product 3's, and every size below reuses them.
  db.execute("DELETE FROM RETemplate WHERE Product_Id IN (3, 9); DELETE FROM REStructure WHERE Product_Id IN (3, 9)");
  addTopics(db, 9, 30000);
  const std::vector<int> sizes = {100, 300, 999};
  std::vector<int> shown;
  std::vector<double> fills;
  double plain = 0;
  std::printf("Reference tree fill (Bset_SetupReferenceTree), 30,000 templates of another product stored first:\n");
  for (int size : sizes) {
    // Only product 3's rows are replaced at each size (100, 300, 999), so product 9's rows stay
    // first in storage.
    db.execute("DELETE FROM RETemplate WHERE Product_Id = 3; DELETE FROM REStructure WHERE Product_Id = 3");
    addTopics(db, 3, size);
    auto tree = std::make_unique<MemoryTreeView>();
    // The fill lands in this tree. The tree is moved into the caller's vector so that the pointer
    // left in screenLink stays valid after this function returns.
    screenLink().tvReferenceSelector[0] = tree.get();
    const auto a = Clock::now();
    Bset_SetupReferenceTree(0, 1, 2);
    const double fill = seconds(a, Clock::now());
    plain = plainTree(3);
    std::printf("  %d topics: %d nodes in %.3f s; plain loop %.3f s (%.2fx)\n", size, tree->count(), fill, plain,
                plain > 0 ? fill / plain : 0);
    shown.push_back(tree->count());
    fills.push_back(fill);
    trees.push_back(std::move(tree));
  }
  // Growth is measured against the node counts actually shown, not the requested sizes.
  growth("reference tree fill", shown, fills);
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("pellary-bench-" + std::to_string(::getpid()));
  const double built = installBench(root);
  Breg_WriteRegSettings("Support", "DatesPlat", "3");
  std::printf("Databank: %d categories, %d events, %d chosen categories, %d written events (built in %.1f s)\n",
              kCategories, kEvents, kChosen, kWritten, built);

  std::vector<std::unique_ptr<MemoryTreeView>> trees;
  ScreenLink& link = screenLink();
  // Six category selectors and six reference selectors. The `trees` vector owns all twelve, and
  // screenLink holds only raw pointers to them.
  for (int i = 0; i < 6; ++i) {
    trees.push_back(std::make_unique<MemoryTreeView>());
    link.tvCategorySelector.push_back(trees.back().get());
    trees.push_back(std::make_unique<MemoryTreeView>());
    link.tvReferenceSelector.push_back(trees.back().get());
  }
  MemoryTreeView chosen, chosenRefs;
  link.tvSelectedItems = &chosen;
  link.tvReferenceSelected = &chosenRefs;
  // Both chosen trees get "New items", then one heading for each product except the last, keyed by
  // its program product ID. For example, a ProductCount of 3 gives headings for entries 0 and 1.
  link.managerMainInitialize = [&] {
    for (MemoryTreeView* t : {&chosen, &chosenRefs}) {
      t->add({}, TreeRelation::Last, kNewItemsKey, "New items");
      for (int i = 0; i + 1 < Bset().Bset_ProductCount; ++i)
        t->add({}, TreeRelation::Last, headingKey(Bset().Bset_ProgProductID[i]), "Your existing selection");
    }
  };
  Bhtm_ConnectToScreenLink();

  // A timestamp falls between each pair of steps. Bset_SetPlatforms and Bset_CategoryLists share
  // the d to e span, which is printed as the category trees.
  auto a = Clock::now();
  Bsql_OpenDataBanks();
  auto b = Clock::now();
  Bset_SetProducts();
  auto c = Clock::now();
  Bset_GetProfileSettings(1);
  auto d = Clock::now();
  Bset_SetPlatforms();
  Bset_CategoryLists();
  auto e = Clock::now();
  Bset_SetupReferenceTree(0, 1, 2);
  auto f = Clock::now();

  std::printf("Start-up loads:\n");
  line("open the databank", seconds(a, b));
  line("products (Bset_SetProducts)", seconds(b, c));
  line("profile lists (Bset_GetProfileSettings)", seconds(c, d));
  line("category trees (Bset_CategoryLists)", seconds(d, e));
  line("reference tree (Bset_SetupReferenceTree)", seconds(e, f));
  // The goal applies to the whole span from opening the databank to the end of the reference tree
  // fill.
  double startup = seconds(a, f);
  std::printf("  %-34s %8.3f s   goal < 0.5 s: %s\n", "whole start-up load", startup,
              startup < 0.5 ? "met" : "not met");
  int nodes = 0;
  // Counts nodes across all twelve selector trees.
  for (auto& t : trees) nodes += t->count();
  std::printf("  (%d selector nodes, %d chosen categories, %d chosen topics shown)\n", nodes, chosen.count(),
              chosenRefs.count());

  // The user adds 100 categories and removes 50 of the profile's.
  ProfileLists& lists = Bsda();
  // cat takes the values 1, 6, 11 … 496, so 100 categories are added; both bounds stop the loop at
  // the same point.
  for (long cat = 1; cat <= 500 && cat / 5 < 100; cat += 5) {
    Bsda_AddToProfileCatList(cat, 2, 2561, 0, 0, 6);
  }
  // Entries 1 through 50 are set to Status 8; entry 0 is left as it was.
  for (int32_t i = 1; i <= 50; ++i) lists.Bsda_ProfileCatList[i].Status = 8;

  // Hushbank and an update gather the planner statistics after their loads; the built databank gets them here.
  Bsql_RefreshPlannerStatistics();
  auto g = Clock::now();
  // The first selection, timed after the statistics refresh above.
  Bsql_SetFinalRecordSelection();
  auto h = Clock::now();
  const DatabaseAccess& q = Bsql();
  // A recordset whose flag is false reports 0 rows and is not asked for its count.
  auto rows = [](const dao::Recordset& rs, bool have) { return have ? rs.recordCount() : 0L; };
  std::printf("Final selection (Bsql_SetFinalRecordSelection):\n");
  std::printf("  write %ld, delete %ld, update %ld, public holidays %ld rows\n",
              rows(q.Bsql_rsWrite, q.Bsql_HaveNewEvents), rows(q.Bsql_rsDelete, q.Bsql_HaveDeletions),
              rows(q.Bsql_rsUpdate, q.Bsql_HaveUpdates), rows(q.Bsql_rsPubHol, q.Bsql_HavePubHols));
  double selection = seconds(g, h);
  std::printf("  %-34s %8.3f s   goal < 1 s: %s\n", "final selection (first)", selection,
              selection < 1.0 ? "met" : "not met");
  auto i = Clock::now();
  Bsql_SetFinalRecordSelection();
  auto j = Clock::now();
  std::printf("  %-34s %8.3f s   goal < 1 s: %s\n", "final selection (again)", seconds(i, j),
              seconds(i, j) < 1.0 ? "met" : "not met");

  // Run after the start-up figures because it rewrites products 3 and 9 in the open databank, and
  // before Bsql_CloseDataBank because it queries that databank. The trees it makes stay owned by
  // `trees`.
  treeGrowth(trees);
  Bsql_CloseDataBank();
  // Builds its own installation and databank under root/screen. The bench databank is already
  // closed here.
  startToScreen(root / "screen");
  // Removes root, including the installation under root/screen.
  pellary::bench::removeScratch(root);
  return 0;
}
