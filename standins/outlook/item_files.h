// Where the items of one calendar folder are kept, one named text per item:
// the files of a local directory (local_files.h), or the resources of a
// CalDAV collection (caldav_files.h). The store's index sits on top and asks
// only for what changed. An interface only: it has no source of its own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pellary::standins::outlook {

// The largest item, in bytes, the store takes in or writes, local or on a
// server: a larger one read is passed over with a note, and a save that would
// make one is refused.
inline constexpr long long kMostItemBytes = 4ll << 20;

struct StoredItem {
  std::string text;
  std::string version;  // changes with every write by anyone
};

class ItemFiles {
 public:
  virtual ~ItemFiles() = default;
  // What changed since the last call, name and new version (empty when gone).
  // The first call, and any call that lost track, lists everything and sets
  // complete: what it does not list is gone.
  virtual std::vector<std::pair<std::string, std::string>> changes(bool& complete) = 0;
  // The items of these names as they stand; a name gone, or an item larger
  // than kMostItemBytes, is left out.
  virtual std::map<std::string, StoredItem> read(const std::vector<std::string>& names) = 0;
  // A new item, the entry entryID; empty when the name is taken.
  virtual std::string create(const std::string& name, const std::string& text, const std::string& entryID) = 0;
  // Replaces the item if it is still at version expected; empty when it is not.
  virtual std::string replace(const std::string& name, const std::string& text, const std::string& expected) = 0;
  // Removes the item if it is still at version expected (or gone already);
  // false when it changed since. The version of a remote item is its ETag.
  // A store that sends removals later asks mayGo, with the item's text as
  // another program left it, whether it goes all the same. It calls kept
  // when the item stays because the server states no version of it that a
  // removal can go by.
  virtual bool remove(const std::string& name, const std::string& expected,
                      const std::function<bool(const std::string& text)>& mayGo, const std::function<void()>& kept) = 0;
  // Where a user finds the item.
  virtual std::string where(const std::string& name) const = 0;
  // Whether a save since the last flush still waits for one of the file system.
  virtual bool local() const = 0;
};

}  // namespace pellary::standins::outlook
