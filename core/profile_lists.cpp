/*
 * Holds the profile's category and event lists in memory, in one shared ProfileLists, loads them
 * from the current profile's rows of ProfileCatList and ProfileEventList, and appends to them.
 * Both lists are 1-based: position 0 is unused, and each Next field is one past the last used
 * position. ID indexes map IDs to positions, and catPosition and eventPosition accept only
 * positions below Next. An event's PlatMisc and PubHol are indexes into two string pools, where 0
 * means no text. Each load first folds pending entry journals into the databank, so rows that a
 * pass recorded without a commit are read too.
 */
#include "core/profile_lists.h"

#include "core/databank.h"
#include "core/entry_journal.h"
#include "core/field_values.h"
#include "core/products.h"
#include "core/screen_link.h"
#include "platform/errors.h"

namespace pellary {

namespace {
// Returned by reference for index 0 or an out-of-range index, so it lives at namespace scope
// instead of being a temporary.
const std::string kEmpty;

// Opens the profile's rows of a list table with a complete record count.
dao::Recordset openProfileRows(const char* table, long& count) {
  dao::Recordset rs = Bsql_DataBank().openRecordset(std::string("SELECT * FROM ") + table +
                                                    " WHERE ProfileID = " + std::to_string(Bset().Bset_ProfileID));
  count = rs.recordCount();
  if (count != 0) {
    // Moving to the last row and back makes recordCount cover every row, as the loads size their
    // lists from it; the recordset then stands on the first row again for the load loop.
    rs.moveLast();
    rs.moveFirst();
    count = rs.recordCount();
  }
  return rs;
}

// Appends to a pool, growing by 500; the first append replaces the 0..1 start.
int32_t addToPool(std::vector<std::string>& pool, int32_t& count, const std::string& text) {
  // Empty text takes no slot and gives index 0, which platMisc and holidayList read back as empty.
  if (text.empty()) return 0;
  // On the first append the 2-slot start becomes 501 empty strings. For example, count 0 gives
  // pool size 501 and count 1, with the text at 1; when count reaches 501 the pool grows to 1001.
  if (count == 0) pool.assign(501, std::string());
  ++count;
  if (count >= static_cast<int32_t>(pool.size())) pool.resize(pool.size() + 500);
  pool[count] = text;
  return count;
}

// IDs are never negative; a negative one from a damaged row is kept in the
// list but cannot be found through the index.
void indexCat(int32_t position, int32_t catID) {
  if (catID >= 0) Bsda_AddToCatIndex(position, catID);
}
void indexEvent(int32_t position, int32_t eventID) {
  if (eventID >= 0) Bsda_AddToEventIndex(position, eventID);
}
}  // namespace

int32_t catPosition(int32_t catID) {
  const int32_t pos = catID >= 0 ? Bsda_GetCatIDIndex(catID) : 0;
  // A position from the index that is 0 or not below Next gives 0, for example 7 when Next is 5.
  return pos > 0 && pos < Bsda().Bsda_ProfileCatNext ? pos : 0;
}
int32_t eventPosition(int32_t eventID) {
  const int32_t pos = eventID >= 0 ? Bsda_GetEventIDIndex(eventID) : 0;
  return pos > 0 && pos < Bsda().Bsda_ProfileEventNext ? pos : 0;
}

ProfileCatRecord& ProfileLists::cat(int32_t position) {
  // Only positions 1..Next-1 hold records; 0 and the spare tail raise SubscriptOutOfRange.
  if (position < 1 || position >= Bsda_ProfileCatNext) raise(err::SubscriptOutOfRange);
  return Bsda_ProfileCatList[position];
}
ProfileEventRecord& ProfileLists::event(int32_t position) {
  if (position < 1 || position >= Bsda_ProfileEventNext) raise(err::SubscriptOutOfRange);
  return Bsda_ProfileEventList[position];
}
const std::string& ProfileLists::platMisc(int32_t index) const {
  return index > 0 && index < static_cast<int32_t>(Bsda_PlatMisc.size()) ? Bsda_PlatMisc[index] : kEmpty;
}
const std::string& ProfileLists::holidayList(int32_t index) const {
  return index > 0 && index < static_cast<int32_t>(Bsda_HolidayList.size()) ? Bsda_HolidayList[index] : kEmpty;
}

ProfileLists& Bsda() {
  static ProfileLists lists;
  return lists;
}

void resetProfileLists() {
  // Both indexes are cleared with the lists, so that no ID still maps to a position of the
  // replaced lists.
  Bsda() = ProfileLists{};
  Bsda_Indexes().Bsda_CatIndex.clear();
  Bsda_Indexes().Bsda_EventIndex.clear();
}

void Bsda_LoadProfileCatList() {
  trapped("Bsda_LoadProfileCatList", [] {
    // A pass that reached no commit adds the categories its landed entries need.
    foldEntryJournals(Bsql_DataBank());
    ProfileLists& s = Bsda();
    // The list is replaced, so positions of an earlier load must not stay findable.
    Bsda_Indexes().Bsda_CatIndex.clear();
    long count = 0;
    dao::Recordset rs = openProfileRows("ProfileCatList", count);
    if (count == 0) {
      // With no rows, 100 spare slots follow the unused position 0, and Next is 1.
      s.Bsda_ProfileCatList.assign(101, ProfileCatRecord{});
      s.Bsda_ProfileCatNext = 1;
      return;
    }
    // count + 101 gives positions 1..count for the rows plus 100 spare for later appends.
    s.Bsda_ProfileCatList.assign(static_cast<size_t>(count) + 101, ProfileCatRecord{});
    int32_t i = 1;
    for (; !rs.eof(); rs.moveNext(), ++i) {
      ProfileCatRecord& r = s.Bsda_ProfileCatList[i];
      r.Status = shortOf(rs["Status"]);
      r.Duration = shortOf(rs["Duration"]);
      r.CatSetting = shortOf(rs["CatSetting"]);
      r.CatID = longOf(rs["CatID"]);
      r.StartDate = dateOf(rs["StartDate"]);
      r.EndDate = dateOf(rs["EndDate"]);
      indexCat(i, r.CatID);
    }
    // After the loop i is one past the last row read, for example 4 after three rows.
    s.Bsda_ProfileCatNext = i;
  });
}

void Bsda_LoadProfileEventList() {
  trapped("Bsda_LoadProfileEventList", [] {
    // Entries a pass recorded without reaching its commit count first.
    foldEntryJournals(Bsql_DataBank());
    ProfileLists& s = Bsda();
    Bsda_Indexes().Bsda_EventIndex.clear();
    // The pools restart at two empty strings with count 0, so the next addToPool call widens them
    // to 501.
    s.Bsda_PlatMisc.assign(2, std::string());
    s.Bsda_HolidayList.assign(2, std::string());
    s.Bsda_PlatMiscCount = 0;
    s.Bsda_HolidayCount = 0;
    long count = 0;
    dao::Recordset rs = openProfileRows("ProfileEventList", count);
    if (count == 0) {
      // An empty event list gets 500 spare slots, while a loaded one gets only count + 101.
      s.Bsda_ProfileEventList.assign(501, ProfileEventRecord{});
      s.Bsda_ProfileEventNext = 1;
      return;
    }
    s.Bsda_ProfileEventList.assign(static_cast<size_t>(count) + 101, ProfileEventRecord{});
    int32_t i = 1;
    for (; !rs.eof(); rs.moveNext(), ++i) {
      ProfileEventRecord& r = s.Bsda_ProfileEventList[i];
      r.Status = shortOf(rs["Status"]);
      r.Version = shortOf(rs["Version"]);
      r.CatID = longOf(rs["CatID"]);
      r.AuxDate = dateOf(rs["AuxDate"]);
      r.DateUsed = dateOf(rs["DateUsed"]);
      r.PlatMisc = addToPool(s.Bsda_PlatMisc, s.Bsda_PlatMiscCount, textOf(rs["PlatMisc"]));
      r.EventID = longOf(rs["EventID"]);
      indexEvent(i, r.EventID);
      r.PubHol = addToPool(s.Bsda_HolidayList, s.Bsda_HolidayCount, textOf(rs["PubHol"]));
    }
    s.Bsda_ProfileEventNext = i;
  });
}

void Bsda_AddToProfileCatList(int32_t CatID, int16_t Status, int16_t Duration, double StartDate, double EndDate,
                              int16_t CatSetting) {
  trapped("Bsda_AddToProfileCatList", [&] {
    ProfileLists& s = Bsda();
    int32_t pos = s.Bsda_ProfileCatNext;
    // The list grows in steps of 100 until position Next exists, so an append never overwrites a
    // used position.
    while (pos >= static_cast<int32_t>(s.Bsda_ProfileCatList.size()))
      s.Bsda_ProfileCatList.resize(s.Bsda_ProfileCatList.size() + 100);
    ProfileCatRecord& r = s.Bsda_ProfileCatList[pos];
    // The slot is reset first, so that no field left from an earlier record stays in place.
    r = ProfileCatRecord{};
    r.Status = Status;
    r.StartDate = StartDate;
    r.EndDate = EndDate;
    r.Duration = Duration;
    r.CatID = CatID;
    r.CatSetting = CatSetting;
    r.ProductIndex = screenLink().currentProductTab;
    r.HasTargetEntries = 0;
    indexCat(pos, CatID);
    s.Bsda_ProfileCatNext = pos + 1;
  });
}

void Bsda_AddToProfileEventList(int32_t EventID, int32_t CatID, int16_t Status, int16_t Version, double DateUsed,
                                double AuxDate, const std::string& PlatMisc) {
  trapped("Bsda_AddToProfileEventList", [&] {
    ProfileLists& s = Bsda();
    int32_t pos = s.Bsda_ProfileEventNext;
    while (pos >= static_cast<int32_t>(s.Bsda_ProfileEventList.size()))
      s.Bsda_ProfileEventList.resize(s.Bsda_ProfileEventList.size() + 500);
    ProfileEventRecord& r = s.Bsda_ProfileEventList[pos];
    r = ProfileEventRecord{};
    r.CatID = CatID;
    r.Status = Status;
    r.Version = Version;
    // Empty text is stored as index 0 without going through Bsda_AddPlatMisc.
    r.PlatMisc = PlatMisc.empty() ? 0 : Bsda_AddPlatMisc(PlatMisc);
    r.DateUsed = DateUsed;
    r.AuxDate = AuxDate;
    r.EventID = EventID;
    r.PubHol = 0;
    indexEvent(pos, EventID);
    s.Bsda_ProfileEventNext = pos + 1;
  });
}

int32_t Bsda_AddPlatMisc(const std::string& text) {
  return trapped("Bsda_AddPlatMisc", [&] { return addToPool(Bsda().Bsda_PlatMisc, Bsda().Bsda_PlatMiscCount, text); });
}

int32_t Bsda_AddHolidayList(const std::string& text) {
  return trapped("Bsda_AddHolidayList",
                 [&] { return addToPool(Bsda().Bsda_HolidayList, Bsda().Bsda_HolidayCount, text); });
}

}  // namespace pellary
