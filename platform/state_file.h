// The line format of the stand-ins' state files: tab-separated fields whose
// escapes keep any text on one line. It sits below the stand-ins because core
// writes its own journals in the same lines and waits on the stand-ins' saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellary::platform::standins {

// Backslash, tab, CR and LF become \\, \t, \r and \n.
std::string escape(const std::string& s);
// escape(s) put at the end of out.
void appendEscaped(std::string& out, std::string_view s);
std::string unescape(const std::string& s);
// The fields of a line, as they stand (not unescaped); one field at least.
std::vector<std::string> split(const std::string& line);

// Replaces the whole state file (see files::replaceWholeFile), making its
// folder first; a failure raises 57 naming what was written. The
// temporaries that replaces of the file left in a run that was ended part
// way go with it.
void replaceFile(const std::filesystem::path& file, const std::string& content, const std::string& what);

// Reads a state file line by line: raises 53 when it is missing and 321 when
// its first line is not header; every other non-empty line goes, split into
// its fields, to take, which returns false for a line it does not know (321,
// the file is damaged). what names the file in the messages ("Notes database").
void readStateFile(const std::filesystem::path& file, std::string_view header, const std::string& what,
                   const std::function<bool(const std::vector<std::string>& fields)>& take);

// A whole field as a number, or nothing when it is not one (a damaged file):
// no sign but "-", no spaces, nothing after it; a day number is finite.
std::optional<int32_t> wholeNumberField(std::string_view field);
std::optional<double> dayNumberField(std::string_view field);
// A "y-m-d" date field of three whole numbers; false when it is not one.
bool dateField(std::string_view field, int& year, int& month, int& day);

// Drops the items marked gone (both lists in the same order).
template <class T>
void dropGone(std::vector<T>& items, const std::vector<bool>& gone) {
  size_t i = 0;
  std::erase_if(items, [&](const T&) { return gone[i++]; });
}

// Appends to an existing state file in one write.
void appendToFile(const std::filesystem::path& file, const std::string& text, const std::string& what);

// A stand-in that leaves the flush of its saves for later registers it here;
// whoever records what was written (the profile commit) calls syncSaved first,
// so that nothing is recorded that a crash could still take away.
void onSyncSaved(std::function<void()> flush);
void syncSaved();

// What a stand-in changed without flushing it: a file appended to, a folder
// that took a new name. Each is flushed once by the next syncSaved, however
// often it was named, so that a write pass costs one sync per file and folder.
// A flush that fails raises 57 there, and the profile records nothing.
void syncLater(const std::filesystem::path& file);
void syncFolderLater(const std::filesystem::path& folder);
// Flushes a file or folder now; false with errno set on failure.
bool syncPath(const std::filesystem::path& path, bool folder);

// The file a stand-in is about to change, told before the change to whoever
// asked with watchNextChange (once: the watch is then gone). The record of a
// write pass notes the target's state there, so that after a run ended at any
// point the next start can tell whether the change landed.
struct Change {
  std::filesystem::path target;  // a file, or the address of a resource on a server
  std::string mark;              // its state now when the stand-in knows it; empty: read from the file
  std::string newEntryID;        // the ID the entry takes when the change makes one
  // The change takes the target away: it landed only once the target is
  // gone, never because another program changed it meanwhile.
  bool removal = false;
};
void watchNextChange(std::function<void(const Change& change)> watch);
void stopWatching();
// Whether the next change told goes to a watch (and so has a record).
bool watching();
// An entry an earlier run began to make at target under entryID and ended
// before it heard whether it landed: its request may still be on its way.
// Told with the watch of the change that makes the entry again (and gone with
// that watch), so that the stand-in makes it under the same ID and the two
// requests make one entry between them.
struct MadeBefore {
  std::filesystem::path target;
  std::string entryID;
};
void madeBefore(MadeBefore tried);
// The ID told, once, when the stand-in's new entry under it would go to the
// same target (targetOf gives where an entry of that ID goes); else empty.
std::string takeEntryIDMadeBefore(const std::function<std::filesystem::path(const std::string& entryID)>& targetOf);
void aboutToChange(const std::filesystem::path& file);
void aboutToChange(const Change& change);
// The same for name in folder, joined only when someone watches.
void aboutToChange(const std::filesystem::path& folder, std::string_view name, std::string_view newEntryID = {});

// A change's record reaches the disk before the change does. aboutToChange
// syncs the record at once; a stand-in that can make its change later hands it
// here instead, and the changes held back wait for one sync of all their
// records, then are made in the order given. Without a watch the change is
// made at once. make may raise: the changes held after it are then dropped,
// and their records say they were never made. A stand-in that makes a batch
// of its changes in one go passes make for the first of them and an empty
// one for the rest; a change it holds is made (or dropped) with that make.
void aboutToChangeLater(const Change& change, std::function<void()> make);
// Syncs the records written so far and makes the changes held back.
void makeHeldChanges();
// Whether any change is held back, not yet made.
bool changesHeld();
// The same where nothing may raise (a destructor): a failure is kept and
// raised by the next syncSaved.
void makeHeldChangesQuietly() noexcept;
// An entry a target was asked to delete and kept, because another program
// changed it: told by the stand-in by the entry's ID, whenever it knows (a
// removal sent later is judged later); taken by the write pass once its
// changes are made, which then keeps the entry in the profile.
void keptEntry(const std::string& entryID);
std::vector<std::string> takeKeptEntries();
// How the records are synced, set by whoever watches (the write pass) while it runs.
void setRecordSync(std::function<void()> sync);
// A change told before did not land as told: the target refused it (mark
// "refused"), or it is tried again from the target's state mark. The record
// of the change is marked again, and synced, before anything else happens: a
// change the target refused is never taken for one that landed because the
// target changed meanwhile.
void markAgain(const Change& change);
// Who marks a record again, set by whoever watches (the write pass) while it runs.
void setMarkingAgain(std::function<void(const Change& change)> mark);

// A stand-in's changes held back and made in one go: the owner adds its part
// to its own batch, then calls hold; make makes the whole batch once the
// records are synced, drop forgets it when the batch is dropped instead. Both
// run at most once per batch, and never after this is destroyed.
class HeldBatch {
 public:
  HeldBatch(std::function<void()> make, std::function<void()> drop) : make_(std::move(make)), drop_(std::move(drop)) {}
  ~HeldBatch();
  HeldBatch(const HeldBatch&) = delete;
  HeldBatch& operator=(const HeldBatch&) = delete;
  // Tells change (made at once when nobody watches). On a failure it raises
  // and the owner forgets its batch: what was not made stays unmade, as the
  // records say.
  void hold(const Change& change);
  bool waiting() const { return token_ != nullptr; }

 private:
  struct Token;
  std::function<void()> make_, drop_;
  Token* token_ = nullptr;  // of the batch queued, while it is
};

// A state file open for appending: each append is one write at the file's
// end, so what a stand-in saved is kept whatever follows. A failure raises 57
// naming what was written. While a pass records its changes, appends are held
// back and written together once their records are synced.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // False when the file cannot be opened for writing (it is never created).
  bool open(const std::filesystem::path& file, const std::string& what);
  bool isOpen() const { return fd_ >= 0; }
  void append(const std::string& text);
  // Writes the appends held back first (a failure raises), then closes.
  void close();

 private:
  void writeHeld();
  int fd_ = -1;
  std::filesystem::path file_;
  std::string what_;
  std::string identity_;  // "<device>:<inode>:", as a mark begins
  long long size_ = 0;    // once the held appends are written
  std::string held_;
  // Last: gone before what its batch writes.
  HeldBatch batch_{[this] { writeHeld(); }, [this] { held_.clear(); }};
};

// The state of a target as a change's record notes it: for a file its inode
// and size, or "absent"; for an address, what the reader registered for its
// beginning says (a reader may raise when it cannot tell, say for a server
// out of reach). An address no reader claims reads "unknown".
std::string markOf(const std::filesystem::path& target);
void setMarkReader(const std::string& prefix, std::function<std::string(const std::string& target)> reader);

// A path with a drive letter ("C:\Files\Diary") lies in the drive's folder
// below the stand-in's own folder; any other path is a path of this machine.
std::filesystem::path drivePath(const std::string& standin, std::string_view path);

}  // namespace pellary::platform::standins
