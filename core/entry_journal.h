// The rows of a write pass's entries, kept as each entry lands on a target
// that takes entries one by one: one appended line per entry in a file beside
// the databank, which costs far less than a databank transaction per entry.
// The pass's profile commit supersedes the file; when no commit followed (the
// pass failed, was cancelled, or the program was killed), the next load of the
// profile folds the file's rows into ProfileEventList first, and with them the
// categories the pass added that an entry standing on the target belongs to,
// and the categories it removed whose entries it got to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pellary {

namespace dao {
class Database;
}

// One journal file, held (locked) by the pass writing it.
class EntryJournal {
 public:
  // A new journal beside the databank file. Raises when it cannot be made.
  static std::unique_ptr<EntryJournal> create(const std::filesystem::path& databank);
  ~EntryJournal();
  EntryJournal(const EntryJournal&) = delete;
  EntryJournal& operator=(const EntryJournal&) = delete;

  struct Row {
    int16_t profileID = 0;
    int32_t eventID = 0;
    int16_t status = 0;  // 0: the event has no row
    int16_t version = 0;
    int32_t catID = 0;
    double auxDate = 0, dateUsed = 0;
    std::string platMisc, pubHol;
  };
  // A category the pass adds to the profile, as the commit would store it.
  struct Category {
    int16_t profileID = 0;
    int32_t catID = 0;
    double startDate = 0, endDate = 0;
    int16_t duration = 0, catSetting = 0, status = 0;
  };
  // One row, in one write. Raises when it cannot be written (the file is
  // then as it was).
  void append(const Row& row);
  // The categories the pass adds, before its first entry: the profile takes
  // one only with an entry of it that landed, so that a pass cancelled or cut
  // short before then leaves the profile's categories as they were.
  void appendCategories(const std::vector<Category>& categories);
  // The categories the pass removes, before its first entry: the profile lets
  // one go only once every entry of it that stood on the target has its row
  // from the pass (gone, or kept by the target), so that a pass cut short
  // before then leaves it chosen for the retry to finish.
  void appendRemovedCategories(const std::vector<Category>& categories);
  // The rows that stand once the target's file changes, written (in one
  // write) just before it does, with the file's state at that moment. The
  // next load folds them only when the file is no longer in that state: a
  // run ended before the change landed leaves the profile as the target is.
  // mark is the target's state as its stand-in knows it; empty: read from the
  // file. A removal's rows stand only once the target is gone: one that
  // another program changed meanwhile is still there, and its entry kept.
  void appendMarked(const std::filesystem::path& target, const std::vector<Row>& rows, const std::string& mark = {},
                    bool removal = false);
  // The change last marked for target did not land as marked: the target
  // refused it ("refused": its rows never stand), or it is tried again from
  // the target's state mark, which its rows are then judged by.
  void appendMarkAgain(const std::filesystem::path& target, const std::string& mark);
  // The lines written so far reach the disk (one sync for all of them), so
  // that the changes they are the record of may follow. Raises when they cannot.
  void sync();
  // The pass is over: from now on the next load of the profile may fold it.
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The rows are in the databank (the profile's commit holds them): the file goes.
  void discard();

 private:
  EntryJournal(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void write(const std::string& text);
  std::filesystem::path path_;
  int fd_;
  long long size_ = 0, synced_ = 0;
};

// A target's state as a marked row notes it: a file's inode and size, or that
// it is absent; a resource's as its stand-in reads it.
std::string fileMark(const std::filesystem::path& file);

// Replaces the rows' events' rows in ProfileEventList, in one transaction.
void storeEntryRows(dao::Database& db, const std::vector<EntryJournal::Row>& rows);

// An entry a pass began to make whose run ended before it heard whether the
// entry landed (not there when the journal was folded): its request may still
// be on its way. The retry makes it again under the same ID at the same
// target, so that the two requests make one entry between them.
struct TriedEntry {
  int16_t profileID = 0;
  int32_t eventID = 0;
  bool tickets = false;  // the event's tickets entry, not its main one
  std::string target, entryID;
};

// What a journal's next fold would store.
struct PendingProfile {
  std::vector<EntryJournal::Row> rows;
  // Only those that a standing row with entries belongs to.
  std::vector<EntryJournal::Category> categories;
  // The categories the pass removes (profile and category only); each goes
  // once every standing entry of it has its row from the pass.
  std::vector<EntryJournal::Category> removed;
  // Entries made where nothing stood, not there when the journal was read.
  std::vector<TriedEntry> tried;
};

// An event's row as a removed category's fold weighs it: one of the
// category's own (its CatID), or a holiday whose list of countries names it.
struct RowOfRemoved {
  int16_t status = 0;
  bool fromThePass = false;  // the pass wrote this row
  bool own = false;          // the category's own, not a holiday naming it
};
// Whether a removal of a category is over, from its events' rows as they
// stand with the pass's rows folded: no entry of it stands that the pass did
// not get to. When it is over, *keepsRow says whether the category keeps its
// row (not chosen), as the commit keeps it, for an entry of its own still on
// the target.
bool removalIsOver(const std::vector<RowOfRemoved>& eventRows, bool* keepsRow);
// Whether a holiday's list of countries ("12,40") names the category.
bool holidayNames(const std::string& pubHol, int32_t catID);

// The rows the next load would fold, oldest journal first; nothing is changed.
std::vector<EntryJournal::Row> pendingEntryRows(const std::filesystem::path& databank);
PendingProfile pendingProfile(const std::filesystem::path& databank);

// Folds the journals beside the databank that no running pass holds into
// ProfileEventList and ProfileCatList (a category the profile already holds is
// kept as it is), oldest first, each in one transaction, and removes them.
// Their tried entries are kept beside the databank first.
void foldEntryJournals(dao::Database& db);

// The tried entries the folds kept, the latest for each entry of an event.
std::vector<TriedEntry> triedEntries(const std::filesystem::path& databank);
// A pass's commit holds what it made: the tried entries go.
void forgetTriedEntries(const std::filesystem::path& databank);

}  // namespace pellary
