/*
 * Rebuilds in place the disk a power cut would leave, from the shim's tab-separated log. readLog
 * splits each line into a kind and its fields. Under the strict model, name changes whose folders
 * were not synced afterwards are undone first, newest first. Then, under either model, each
 * regular file below root whose inode has a "sync" or "base" entry gets that entry's stashed text
 * back. Files are matched by inode, so the text follows a file whatever name the first pass left
 * it under.
 */
#include "power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <vector>

#include "support/fixtures.h"

namespace pellary::testing {

namespace fs = std::filesystem;

std::string powerCutName(PowerCut model) {
  return model == PowerCut::NamesNeedTheirFolderSynced ? "names need their folder synced" : "names kept, data lost";
}

namespace {

struct Event {
  std::string kind;
  std::vector<std::string> fields;
};

std::vector<Event> readLog(const fs::path& log) {
  std::vector<Event> out;
  std::istringstream lines(readFile(log));
  for (std::string line; std::getline(lines, line);) {
    Event e;
    std::istringstream parts(line);
    std::getline(parts, e.kind, '\t');
    for (std::string f; std::getline(parts, f, '\t');) e.fields.push_back(f);
    out.push_back(std::move(e));
  }
  return out;
}

// The folders whose names an event changes.
std::vector<std::string> foldersOf(const Event& e) {
  // fields[0] is the changed path; a rename also touches the folder of its old path in fields[1].
  std::vector<std::string> out{fs::path(e.fields.at(0)).parent_path().string()};
  if (e.kind == "rename") out.push_back(fs::path(e.fields.at(1)).parent_path().string());
  return out;
}

bool isNameChange(const Event& e) {
  return (e.kind == "create" || e.kind == "link" || e.kind == "rename" || e.kind == "unlink") && e.fields.size() >= 3;
}

// Puts text into file in place (the inode stays).
void rewrite(const fs::path& file, const std::string& text) {
  // No O_CREAT, so only an existing file is written, keeping its inode; if the open fails, the
  // file is left as it is.
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

}  // namespace

PowerCutReplay replayPowerCut(const fs::path& log, const fs::path& root, PowerCut model) {
  const std::vector<Event> events = readLog(log);
  PowerCutReplay done;

  if (model == PowerCut::NamesNeedTheirFolderSynced) {
    std::map<std::string, size_t> lastFolderSync;
    // Keeps each folder's last "dsync" as a 1-based index, so 0 means never synced. Example: a
    // dsync at index 4 stores 5, so a create at index 2 (3 < 5) stays and one at index 6 (7 > 5)
    // goes back.
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].kind == "dsync" && !events[i].fields.empty()) lastFolderSync[events[i].fields[0]] = i + 1;
    // The names changed after their folder's last sync go back, newest first.
    for (size_t i = events.size(); i-- > 0;) {
      const Event& e = events[i];
      if (!isNameChange(e)) continue;
      bool durable = true;
      // Every folder the change touches must have been synced later; operator[] gives 0 for an
      // unsynced folder.
      for (const std::string& folder : foldersOf(e)) durable = durable && lastFolderSync[folder] > i + 1;
      if (durable) continue;
      const std::string& path = e.fields[0];
      const std::string& from = e.fields[1];
      const std::string& victim = e.fields[2];
      // fields[2] is a path the log gives for the file the change displaced, or "-" when there is
      // none; relinking it brings back the name a rename or unlink took.
      if (e.kind == "create" || e.kind == "link") {
        ::unlink(path.c_str());
      } else if (e.kind == "rename") {
        ::rename(path.c_str(), from.c_str());
        if (victim != "-") ::link(victim.c_str(), path.c_str());
      } else if (victim != "-") {
        ::link(victim.c_str(), path.c_str());
      }
      ++done.namesUndone;
    }
  }

  // Each file's durable text: its last sync's, else its text before the run changed it.
  std::map<unsigned long, std::string> durable;
  for (const Event& e : events) {
    if ((e.kind != "sync" && e.kind != "base") || e.fields.size() < 2) continue;
    const unsigned long ino = std::stoul(e.fields[0]);
    // A later "sync" overwrites; "base" fills only an empty slot. fields[1] names the stash file
    // that holds the text.
    if (e.kind == "sync" || !durable.count(ino)) durable[ino] = e.fields[1];
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    // lstat does not follow symlinks, so only regular files are rewritten.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto copy = durable.find(static_cast<unsigned long>(st.st_ino));
    if (copy == durable.end()) continue;
    const std::string want = readFile(copy->second);
    // A file already holding its durable text is not counted.
    if (readFile(it->path()) == want) continue;
    rewrite(it->path(), want);
    ++done.filesRestored;
  }
  return done;
}

}  // namespace pellary::testing
