// Saves 50,000 calendar entries through the Outlook stand-in's automation
// layer as a write pass of the Outlook writer makes them (Items.Add, seven
// properties, Save, the new entry's ID), then finds 10,000 of them by the ID
// the profile kept and deletes them (Items.Find, Delete, FindNext). As in a
// pass, each change is noted in the pass's entry journal before it is made:
// the store holds its changes back, and each batch (4,096 changes at most,
// or what 250 ms brought) costs one sync of the journal and, when it holds
// new items, one flush of the file system before they are named. A phase
// ends as a pass does: its held changes made, the profile commit's flush of
// what was saved, the journal removed.
//
// Beside it, in the same run and the same folder, a plain loop gives the same
// files the same durability as cheaply as it can be had: one journal line of
// the same kind appended per change; per batch, where the stand-in's batches
// fell in that round, one fdatasync of its journal and, for new files, one
// syncfs before they are linked in from unnamed files; a delete renamed out
// of sight and unlinked; at the phase's end one fsync of the folder, one
// syncfs, and its journal unlinked with an fsync of its folder. The sides
// take turns in ten rounds; the goals are judged on each side's median round
// (times the rounds, plus its own work outside them), beside the sums and
// the spread of the rounds' ratios. The exit code is 0 whatever they are. The
// stand-in's deletes rename the file out of the folder and unlink it in the
// background, which its commit does not wait for; they are waited for,
// untimed, before each side's turn, so that they fall on neither side's
// time (the wait is printed). The plain loop unlinks each file once it is
// renamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../outlook_writer_calls.h"
#include "../scratch.h"
#include "core/entry_journal.h"
#include "platform/files/removals.h"
#include "platform/oledate.h"
#include "platform/state_file.h"
#include "standins/outlook/outlook_automation.h"
#include "standins/outlook/outlook_store.h"

using namespace pellary;
using namespace pellary::platform;
using namespace pellary::standins;
using namespace pellary::bench;
namespace fs = std::filesystem;

namespace {

int kSaves = 50000;  // both may be given on the command line, for a quicker look
int kDeletes = 10000;
constexpr int kRounds = 10;
constexpr double kGoalRate = 10000;
constexpr double kGoalRatio = 2.0;

fs::path freshDir() {
  std::string tmpl = (fs::temp_directory_path() / "bench-calendar-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::perror(what);
  std::exit(1);
}

// The file system's flush, between the sides' turns (untimed) and in the plain loop.
void flushAll(int dirfd) { check(::syncfs(dirfd) == 0, "syncfs"); }

void fsyncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(fd >= 0 && ::fsync(fd) == 0, "fsync");
  ::close(fd);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A write pass's record as the profile commit keeps it: each change noted
// in the journal before it is made (one watch per entry, as the central
// writer sets it), the lines synced before the store makes a batch. It counts
// the entries of each batch, for the plain loop to batch alike.
class PassRecord {
 public:
  explicit PassRecord(const fs::path& databank) : journal_(EntryJournal::create(databank)) {
    platform::standins::setRecordSync([this] {
      journal_->sync();
      if (noted_ > cut_) batches_.push_back(noted_ - cut_);
      cut_ = noted_;
    });
  }
  ~PassRecord() { platform::standins::setRecordSync(nullptr); }
  PassRecord(const PassRecord&) = delete;
  PassRecord& operator=(const PassRecord&) = delete;

  void intend(int32_t eventID) {
    platform::standins::watchNextChange([this, eventID](const platform::standins::Change& change) {
      EntryJournal::Row row;
      row.profileID = 1;
      row.eventID = eventID;
      row.status = 4;
      row.catID = 7;
      row.platMisc = change.newEntryID;
      journal_->appendMarked(change.target, {row}, change.mark);
      ++noted_;
    });
  }
  // The entry is recorded: the watch, if the store made no change, goes.
  void recorded() { platform::standins::stopWatching(); }
  // What is held is made, as at a pass's end; the entries of each batch since the last call.
  std::vector<int> makeHeld() {
    platform::standins::stopWatching();
    platform::standins::makeHeldChanges();
    return std::exchange(batches_, {});
  }
  // The profile commit: what was saved is flushed, and the journal goes.
  void commit() {
    platform::standins::syncSaved();
    journal_->discard();
  }

 private:
  std::unique_ptr<EntryJournal> journal_;
  int noted_ = 0, cut_ = 0;
  std::vector<int> batches_;  // the entries of each batch
};

// The plain loop's journal: one line per change in one write, synced per batch.
class PlainJournal {
 public:
  explicit PlainJournal(const fs::path& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    check(fd_ >= 0, "plain journal");
    fsyncFolder(file.parent_path());
  }
  ~PlainJournal() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlainJournal(const PlainJournal&) = delete;
  PlainJournal& operator=(const PlainJournal&) = delete;
  // The same kind of line as the pass's: the target and its state, then the entry's row.
  void note(const fs::path& target, const std::string& mark, int eventID, const std::string& id) {
    line_ = "M\t" + target.string() + "\t" + mark + "\nP\t1\t" + std::to_string(eventID) + "\t4\t0\t7\t0\t0\t" + id +
            "\t\n";
    check(::write(fd_, line_.data(), line_.size()) == ssize_t(line_.size()), "plain journal");
  }
  void sync() { check(::fdatasync(fd_) == 0, "plain journal"); }
  void remove() {
    ::close(fd_);
    fd_ = -1;
    check(::unlink(file_.c_str()) == 0, "plain journal");
    fsyncFolder(file_.parent_path());
  }

 private:
  fs::path file_;
  int fd_ = -1;
  std::string line_;
};

// An unnamed file's name, as the store gives it (through /proc without the privilege for AT_EMPTY_PATH).
void linkIn(int fd, int dirfd, const std::string& name) {
  if (::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0) return;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  check(::linkat(AT_FDCWD, self.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0, "linkat");
}

// The batches a round of n changes falls into on the stand-in's side; the
// remainder, if the stand-in's count fell short, as one more.
std::vector<int> fitted(std::vector<int> batches, int n) {
  int sum = 0;
  for (int& b : batches) {
    b = std::min(b, n - sum);
    sum += b;
  }
  if (sum < n) batches.push_back(n - sum);
  std::erase(batches, 0);
  return batches;
}

// One phase's rounds on both sides, their batches, and each side's work
// outside the rounds (its journal made, its commit, its journal removed).
struct Phase {
  std::vector<double> standIn, plain;
  double standInOwn = 0, plainOwn = 0;
  int standInBatches = 0, plainBatches = 0;
  double standInUnlinks = 0;  // left to the background, waited for between the turns
  double plainUnlinks = 0;    // of the plain loop's rounds
};

// The goals are judged on the phase as the median round of each side makes it
// (rounds times the median round, plus the work outside the rounds), so that
// a round another program's disk work fell on does not decide them; the sums
// of the rounds and the spread of the rounds' ratios are printed beside.
void report(const char* what, const Phase& p, int n) {
  double sumStandIn = p.standInOwn, sumPlain = p.plainOwn;
  for (double t : p.standIn) sumStandIn += t;
  for (double t : p.plain) sumPlain += t;
  const double rounds = double(p.standIn.size());
  const double standIn = rounds * median(p.standIn) + p.standInOwn;
  const double plain = rounds * median(p.plain) + p.plainOwn;
  std::vector<double> ratios;
  for (size_t r = 0; r < p.standIn.size() && r < p.plain.size(); ++r)
    ratios.push_back(p.plain[r] > 0 ? p.standIn[r] / p.plain[r] : 0);
  std::sort(ratios.begin(), ratios.end());
  const double rate = n / standIn, ratio = plain > 0 ? standIn / plain : 0;
  std::printf("%s: batches (one journal sync each%s): stand-in %d, plain loop %d\n", what,
              std::string(what) == "saves" ? ", and one flush of the file system before the names" : "",
              p.standInBatches, p.plainBatches);
  std::printf("%s, outside the rounds (journal made, commit, journal removed): stand-in %.3f s, plain loop %.3f s\n",
              what, p.standInOwn, p.plainOwn);
  if (p.standInUnlinks > 0 || p.plainUnlinks > 0)
    std::printf(
        "%s, the files' unlinks: the stand-in's left to the background (a few at once) and waited for between the "
        "turns, untimed, %.3f s; of the plain loop's rounds %.3f s\n",
        what, p.standInUnlinks, p.plainUnlinks);
  std::printf("%s, sums of the rounds: stand-in %.3f s, plain loop %.3f s, ratio %.2f\n", what, sumStandIn, sumPlain,
              sumPlain > 0 ? sumStandIn / sumPlain : 0);
  if (!ratios.empty())
    std::printf(
        "%s, stand-in vs plain loop round by round (%zu rounds, work outside them aside): lowest %.2f, median %.2f, "
        "highest %.2f\n",
        what, ratios.size(), ratios.front(), median(ratios), ratios.back());
  std::printf(
      "%s, from the median rounds: stand-in %.3f s (%.0f entries/s), plain loop %.3f s (%.0f entries/s), "
      "ratio %.2f\n",
      what, standIn, rate, plain, n / plain, ratio);
  std::printf("goal %s >= %.0f entries/s: %s\n", what, kGoalRate, rate >= kGoalRate ? "met" : "not met");
  std::printf("goal %s within %.1fx of the plain loop: %s (%.2fx; rounds %.2f to %.2f)\n", what, kGoalRatio,
              ratio <= kGoalRatio ? "met" : "not met", ratio, ratios.empty() ? 0 : ratios.front(),
              ratios.empty() ? 0 : ratios.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    kSaves = std::atoi(argv[1]);
    kDeletes = std::atoi(argv[2]);
  }
  if (kSaves < kRounds || kDeletes < kRounds || kDeletes > kSaves) {
    std::fprintf(stderr, "usage: %s [saves deletes], %d <= deletes <= saves\n", argv[0], kRounds);
    return 2;
  }
  const fs::path standins = freshDir();
  ::setenv("PELLARY_STANDINS", standins.c_str(), 1);
  // Where the journals lie: beside the profile's databank, on the same disk.
  const fs::path databank = standins / "bench-databank", plainJournalFile = standins / "plain-journal";
  outlook::registerOutlookClasses();
  Object app = automation::createObject(outlook::kApplicationClass);
  Object ns = app->call("GetNamespace", {Variant("MAPI")}).toObject();
  Object folder = ns->call("GetDefaultFolder", {Variant(int32_t(outlook::defaultfolder::Calendar))}).toObject();
  const fs::path calendar = outlook::store().defaultFolder(outlook::defaultfolder::Calendar)->dir;
  // The plain loop writes into the calendar's own folder: ext4 takes a new
  // file's inode from its folder's block group, and a group where many files
  // were removed in the last minutes costs each new file a scan past them, so
  // two folders in two groups differed by up to 10x whatever wrote into them.
  // The store passes over the plain loop's names (not .ics); its watch of the
  // folder sees their events, which it reads and drops at its next call.
  const fs::path plainDir = calendar;
  const std::string folderID = folder->call("EntryID").toString();
  const int dir = ::open(plainDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(dir >= 0, "open");

  // The plain loop's names and contents are what the stand-in writes for the
  // same entries, made beforehand (by a pass of their own) in a scratch
  // calendar of the same store, so that either side may go first in a round.
  // The scratch files stay until the end: removing them now would slow
  // whichever side goes next.
  std::vector<std::string> names(static_cast<size_t>(kSaves)), texts(static_cast<size_t>(kSaves)),
      scratchIDs(static_cast<size_t>(kSaves));
  {
    Object top = ns->call("Folders").toObject()->call("Item", {Variant(int32_t(1))}).toObject();
    Object scratch = top->call("Folders")
                         .toObject()
                         ->call("Add", {Variant("Bench scratch"), Variant(int32_t(outlook::defaultfolder::Calendar))})
                         .toObject();
    PassRecord record(standins / "scratch-databank");
    for (int i = 0; i < kSaves; ++i) {
      record.intend(i + 1);
      scratchIDs[size_t(i)] = writeEntry(scratch, i)->call("EntryID").toString();
      names[size_t(i)] = scratchIDs[size_t(i)] + ".ics";
      record.recorded();
    }
    record.makeHeld();
    record.commit();
    const fs::path scratchDir = outlook::store().find(scratch->call("EntryID").toString())->dir;
    for (int i = 0; i < kSaves; ++i) {
      texts[size_t(i)] = readAll(scratchDir / names[size_t(i)]);
      names[size_t(i)] += ".plain";
    }
  }

  // Both sides take turns in rounds, so that the load of a shared machine
  // falls on both alike, and which goes first alternates: on ext4 a file made
  // right after many others were made or removed costs more, so the second
  // place would otherwise always cost one side. Before each side's turn what
  // was left unflushed is flushed, untimed, so that neither pays for writing
  // back the other's names. The plain loop batches as the stand-in did in the
  // same round, or in the one before when it goes first.
  Phase saves, deletes;
  std::vector<std::string> ids(static_cast<size_t>(kSaves));
  // Before each side's turn, untimed: what was left unflushed is flushed, and
  // the stand-in's unlinks still running in the background are waited for.
  auto settle = [&](Phase& phase) {
    auto u0 = Clock::now();
    platform::files::finishRemovals();
    phase.standInUnlinks += seconds(u0, Clock::now());
    flushAll(dir);
  };
  auto pass = [&](Phase& phase, int n, auto&& standInEntry, auto&& plainNote, auto&& plainMake) {
    auto s0 = Clock::now();
    auto record = std::make_unique<PassRecord>(databank);
    phase.standInOwn += seconds(s0, Clock::now());
    auto p0 = Clock::now();
    PlainJournal plainJournal(plainJournalFile);
    phase.plainOwn += seconds(p0, Clock::now());
    std::vector<int> batches;
    for (int r = 0; r < kRounds; ++r) {
      const int from = n / kRounds * r, to = r + 1 == kRounds ? n : n / kRounds * (r + 1);
      const bool standInFirst = r % 2 == 0;
      double standInTime = 0, plainTime = 0;
      for (int side = 0; side < 2; ++side) {
        settle(phase);
        auto t0 = Clock::now();
        if ((side == 0) == standInFirst) {
          // The stand-in, as a write pass calls it.
          for (int k = from; k < to; ++k) {
            record->intend(k + 1);
            standInEntry(k);
            record->recorded();
          }
          batches = record->makeHeld();
          standInTime = seconds(t0, Clock::now());
          phase.standInBatches += int(batches.size());
        } else {
          // The same files, as durable, by a plain loop.
          int k = from;
          for (int b : fitted(batches, to - from)) {
            for (int j = k; j < k + b; ++j) plainNote(plainJournal, j);
            plainJournal.sync();
            plainMake(k, k + b);
            ++phase.plainBatches;
            k += b;
          }
          plainTime = seconds(t0, Clock::now());
        }
      }
      // The plain loop's files fire the stand-in's watch of the folder. Two
      // of its rounds back to back could queue more events than the kernel
      // keeps (16,384), and the stand-in's next call would then list the
      // whole folder again, as it must after a lost event. A look between
      // rounds, untimed, takes them in as any call of the writer's would.
      outlook::store().count(folderID);
      phase.standIn.push_back(standInTime);
      phase.plain.push_back(plainTime);
    }
    // Each side's end of the pass: the profile commit's flushes (the
    // stand-in's waits for its removals and writes its record of the
    // folder's items too), and the journal removed.
    settle(phase);
    auto c0 = Clock::now();
    record->commit();
    record.reset();
    phase.standInOwn += seconds(c0, Clock::now());
    settle(phase);
    auto c1 = Clock::now();
    fsyncFolder(plainDir);
    flushAll(dir);
    plainJournal.remove();
    phase.plainOwn += seconds(c1, Clock::now());
  };

  std::vector<int> held;  // the plain loop's unnamed files of a batch
  pass(
      saves, kSaves, [&](int i) { ids[size_t(i)] = writeEntry(folder, i)->call("EntryID").toString(); },
      [&](PlainJournal& journal, int i) {
        const std::string& text = texts[size_t(i)];
        journal.note(plainDir / names[size_t(i)], "absent", i + 1, scratchIDs[size_t(i)]);
        const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        check(fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()), "write");
        held.push_back(fd);
      },
      [&](int from, int to) {
        // The data on disk before any name.
        flushAll(dir);
        for (int i = from; i < to; ++i) {
          linkIn(held[size_t(i - from)], dir, names[size_t(i)]);
          ::close(held[size_t(i - from)]);
        }
        held.clear();
      });

  // The entries a removal pass finds, by the IDs the profile kept.
  const int step = kSaves / kDeletes;
  int deleted = 0;
  pass(
      deletes, kDeletes,
      [&](int k) {
        Object items = folder->call("Items").toObject();
        const std::string filter = "[EntryID] = \"" + ids[size_t(k) * size_t(step)] + "\"";
        for (Object found = items->call("Find", {Variant(filter)}).toObject(); found;
             found = items->call("FindNext").toObject()) {
          const platform::automation::InterfaceInfo* info = found->typeInfo();
          if (info && info->name == std::string("AppointmentItem")) {
            found->call("Delete");
            ++deleted;
          }
        }
      },
      [&](PlainJournal& journal, int k) {
        const std::string& name = names[size_t(k) * size_t(step)];
        struct stat st {};
        check(::fstatat(dir, name.c_str(), &st, 0) == 0, "stat");
        journal.note(plainDir / name,
                     std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size),
                     k + 1, ids[size_t(k) * size_t(step)]);
      },
      [&](int from, int to) {
        for (int k = from; k < to; ++k) {
          const std::string& name = names[size_t(k) * size_t(step)];
          const std::string away = "." + name + ".away";
          check(::renameat(dir, name.c_str(), dir, away.c_str()) == 0, "rename");
          auto u0 = Clock::now();
          check(::unlinkat(dir, away.c_str(), 0) == 0, "unlink");
          deletes.plainUnlinks += seconds(u0, Clock::now());
        }
      });
  ::close(dir);
  const bool sameCount = outlook::store().count(folderID) == size_t(kSaves - deleted);

  std::printf("calendar store: %d entries saved, %d found and deleted%s, each change journalled as a pass does\n",
              kSaves, deleted, sameCount ? "" : " (the folder's count is wrong)");
  std::printf(
      "order: the sides take turns in %d rounds, the stand-in first in odd rounds and the plain loop in even ones\n",
      kRounds);
  report("saves", saves, kSaves);
  report("deletes", deletes, deleted);
  removeScratch(standins);
  // The removals are flushed here, so that a run right after this one does
  // not pay for writing them back.
  const int top = ::open(standins.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top >= 0) ::syncfs(top);
  if (top >= 0) ::close(top);
  return 0;
}
