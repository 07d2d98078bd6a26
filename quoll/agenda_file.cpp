/*
 * Reads and edits an agenda file made of length-prefixed records that follow a 20-byte file
 * header, whose 16-bit field at offset 18 gives the first record's offset. Each record begins with
 * a 16-bit little-endian header: the type is in the top 4 bits and the body length is in the low
 * 12 bits. OpenFile builds an in-memory index that maps (day, text) to entry records and maps an
 * owner offset to its repeat records. ReadNextEntry walks the records one at a time from disk.
 * MarkAsDeleted uses the index to find the record to mark. AppendEntry checks its input, and
 * append writes at the file's current end and keeps the index in step. The index is dropped and
 * rebuilt when the file's size no longer matches the size it was built at.
 */
#include "quoll/agenda_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/errors.h"
#include "platform/files/regular_file.h"
#include "platform/oledate.h"

namespace pellary::quoll {

namespace {

// Offset of the 16-bit little-endian field that holds the first record's offset.
constexpr uint64_t kFirstRecordField = 18;
constexpr uint64_t kFileHeaderSize = 20;  // the 18 unused bytes and the first-record offset
constexpr uint8_t kStyle = 0x20;
// Start value stored for untimed entries. AppendEntry refuses timed starts at or above it, so a
// timed start is in minutes 0 to 65534.
constexpr uint16_t kUntimedStart = 0xFFFF;
// Body length of the repeat record that append writes: kind 1 + interval 1 + end day 2 + entry
// kind 1 + owner offset 4 = 9. Readers also need at least this many bytes, because the owner
// offset is read from the last 4 bytes.
constexpr uint16_t kDailyRepeatLength = 9;

// Callers must make sure that 2 (le16) or 4 (le32) bytes are readable at p.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends the low 16 bits, low byte first, and drops any higher bits. For example, 0x5009 appends
// 0x09 then 0x50.
void put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Also raised when buildIndex cannot read the file.
[[noreturn]] void writeFailed() { raise(errors::WriteFailed, "The agenda file could not be written"); }

}  // namespace

// CloseFile can raise when fsync or close fails, and a destructor must not throw, so the error is
// dropped here.
AgendaFile::~AgendaFile() {
  try {
    CloseFile();
  } catch (...) {
  }
}

// Returns -1 for an impossible date. For 31 April, daysFromCivil lands on 1 May, the round trip
// gives month 5, which differs from 4, so the result is -1. The count must also fit the 16-bit day
// field.
int32_t AgendaFile::dayNumber(int32_t day, int32_t month, int32_t year) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  const int64_t n = platform::daysFromCivil(year, month, day);
  int y = 0, m = 0, d = 0;
  platform::civilFromDays(n, y, m, d);
  if (y != year || m != month || d != day) return -1;  // the 31st of a shorter month
  if (n < 0 || n > 0xFFFF) return -1;
  return int32_t(n);
}

// Closes any earlier file first. Returns -1 with openErrno_ set when open or fstat fails, and
// returns 0 otherwise, even when the index could not be built.
int AgendaFile::OpenFile(const std::filesystem::path& path) {
  CloseFile();
  openErrno_ = 0;
  // A FIFO or a device is refused without waiting on it.
  const int fd = platform::files::openRegular(path, O_RDWR);
  if (fd < 0) {
    openErrno_ = errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    openErrno_ = errno;
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  size_ = uint64_t(st.st_size);
  // The next ReadNextEntry starts again at the first record.
  resetWalk();
  indexed_ = false;
  try {
    buildIndex();
  } catch (const AppError&) {
    // Read again at the first mark, which then reports the failure.
  }
  return 0;
}

// fd_ is set to -1 and the cached state is cleared before syncing. Even when this raises, the
// object is left closed, and a second call does nothing.
void AgendaFile::CloseFile() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  resetWalk();
  indexed_ = false;
  entries_.clear();
  repeats_.clear();
  // EINVAL and EROFS mean the descriptor cannot be synced; they count as success.
  bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  // close comes first in the && expression, so it runs even when fsync failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok) raise(errors::WriteFailed, "The agenda file could not be closed");
}

void AgendaFile::requireOpen() const {
  if (fd_ < 0) raise(errors::NotOpen, "The agenda file is not open");
}

void AgendaFile::resetWalk() {
  pos_ = 0;
  type_ = 0;
  length_ = 0;
  entry_ = {};
  repeat_ = {};
}

// Bounds are checked against the cached size_, not the live size. Short reads are continued and
// EINTR is retried; an error or end of file gives false. A request for n == 0 returns true.
bool AgendaFile::readAt(uint64_t offset, void* buf, size_t n) const {
  // Written as a subtraction so that offset + n cannot overflow.
  if (offset > size_ || n > size_ - offset) return false;
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd_, p, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

// The offset must fit in 32 bits because it is stored in h.offset. For example, the header 0x5009
// gives type 5 and length 9. A successful 2-byte read guarantees offset + 2 <= size_, so the
// subtraction below cannot underflow.
bool AgendaFile::headerAt(uint64_t offset, Header& h) const {
  unsigned char b[2];
  if (offset > std::numeric_limits<uint32_t>::max() || !readAt(offset, b, 2)) return false;
  const uint16_t v = le16(b);
  h.offset = uint32_t(offset);
  h.type = v >> 12;
  h.length = v & 0x0FFF;
  // A record that runs past the end of the file is where the walk stops.
  return h.length <= size_ - offset - 2;
}

// Returns 0, which means "no records", when the field cannot be read, points inside the 20-byte
// header, or leaves no room for a record header. 0 works as a sentinel because any valid offset is
// at least 20.
uint32_t AgendaFile::firstRecord() const {
  unsigned char b[2];
  if (!readAt(kFirstRecordField, b, 2)) return 0;
  const uint32_t first = le16(b);
  if (first < kFileHeaderSize || first + 2 > size_) return 0;
  return first;
}

// The length field has 12 bits, so a body is at most 0x0FFF bytes and fits in b. When parsing
// fails, entry_ keeps the empty value that ReadNextEntry set.
void AgendaFile::readEntry(const Header& h) {
  unsigned char b[0x1000];
  if (!readAt(uint64_t(h.offset) + 2, b, h.length)) return;
  Entry e = parseEntry(h.type, b, h.length);
  if (e.hasDate) entry_ = std::move(e);
}

// Body layout: day (2 bytes), start (2), flags (1), one byte that is not read, then for timed
// entries the duration (2), then one byte, the text length and the text. An untimed "Hi" has
// length 10, i = 6, text length b[7] = 2, and text at bytes 8 and 9. On failure it returns a
// default Entry with hasDate false.
AgendaFile::Entry AgendaFile::parseEntry(int type, const unsigned char* b, uint16_t length) {
  const bool timed = type == Timed;
  const size_t fixed = timed ? 10 : 8;
  // The fixed part guarantees that b[i + 1] is inside the body.
  if (length < fixed) return {};
  Entry e;
  e.day = le16(b);
  e.start = le16(b + 2);
  e.flags = b[4];
  size_t i = 6;
  if (timed) {
    e.duration = le16(b + 6);
    i = 8;
  }
  const size_t textLength = b[i + 1];
  if (i + 2 + textLength > length) return {};  // the text would run into the next record
  e.text.assign(reinterpret_cast<const char*>(b + i + 2), textLength);
  // A cleared 0x10 bit means a memo follows, and a cleared 0x01 bit means a repeat record exists,
  // matching the flags that append writes.
  e.hasMemo = (e.flags & 0x10) == 0;
  e.hasRepeat = (e.flags & 0x01) == 0;
  const size_t memoBlock = i + 2 + textLength;
  // The memo block is 16 bytes, then the memo, then 6 bytes, and its first field holds the memo
  // length + 16. A 5-character memo has a field of 21 and a block of 27 bytes. If the block does
  // not fit, the entry is still returned with an empty memo.
  if (e.hasMemo && memoBlock + 22 <= length) {
    const size_t blockSize = le16(b + memoBlock);
    if (blockSize >= 16 && memoBlock + 22 + (blockSize - 16) <= length) {
      e.memo.assign(reinterpret_cast<const char*>(b + memoBlock + 16), blockSize - 16);
      // append stores each '\r' as '\0'; this turns them back.
      for (char& c : e.memo)
        if (c == '\0') c = '\r';
    }
  }
  e.hasDate = true;
  return e;
}

// Reads all size_ bytes at once and steps through them by length + 2. The walk stops at the first
// header that runs past the end. Entries are indexed with their offset, length and repeat flag.
// Repeat records are keyed by the owner offset in their last 4 bytes. Other types, including type
// 0 (deleted), are stepped over. On a read failure, the maps are already empty and indexed_ is
// unchanged.
void AgendaFile::buildIndex() {
  entries_.clear();
  repeats_.clear();
  std::string data(size_, '\0');
  if (!readAt(0, data.data(), data.size())) writeFailed();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The same walk as ReadNextEntry and findRepeat, over the bytes in memory.
  // headerAt, reading from memory.
  auto header = [&](uint64_t offset, Header& h) {
    // The offset has just been limited to 32 bits, so offset + 2 cannot overflow.
    if (offset > std::numeric_limits<uint32_t>::max() || offset + 2 > size_) return false;
    const uint16_t v = le16(bytes + offset);
    h.offset = uint32_t(offset);
    h.type = v >> 12;
    h.length = v & 0x0FFF;
    return h.length <= size_ - offset - 2;
  };
  Header h;
  // Each step adds at least 2, so the loop ends.
  for (uint64_t off = firstRecord(); off != 0 && header(off, h); off += uint64_t(h.length) + 2) {
    const unsigned char* body = bytes + off + 2;
    if (h.type == Timed || h.type == Untimed) {
      Entry e = parseEntry(h.type, body, h.length);
      if (e.hasDate) indexEntry(e.day, std::move(e.text), {h.offset, h.length, e.hasRepeat});
    } else if (h.type == Repeat && h.length >= kDailyRepeatLength) {
      indexRepeat(le32(body + h.length - 4), {h.offset, h.length, false});
    }
  }
  indexed_ = true;
  indexedEnd_ = size_;
}

void AgendaFile::checkIndex() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) writeFailed();
  // Another program wrote to the file since it was indexed: read it again.
  if (uint64_t(st.st_size) != indexedEnd_) {
    // size_ is updated so that readAt and the rebuild can reach the bytes that were added.
    size_ = uint64_t(st.st_size);
    indexed_ = false;
  }
}

// Entries with the same day and text are kept in file order. MarkAsDeleted takes the front one, so
// repeated calls mark the duplicates oldest first.
void AgendaFile::indexEntry(uint16_t day, std::string text, const Located& at) {
  entries_[{day, std::move(text)}].push_back(at);
}

void AgendaFile::indexRepeat(uint32_t owner, const Located& at) { repeats_[owner].push_back(at); }

// Walks the records on disk, not the index, and uses the first repeat record whose owner offset
// equals entryOffset. When there is no match, or a read fails, repeat_ stays empty.
void AgendaFile::findRepeat(uint32_t entryOffset) {
  repeat_ = {};
  Header h;
  for (uint64_t off = firstRecord(); off != 0 && headerAt(off, h); off += uint64_t(h.length) + 2) {
    // Kind, interval, end day and entry kind come first, the owner's offset last.
    if (h.type != Repeat || h.length < kDailyRepeatLength) continue;
    unsigned char b[0x1000];
    if (!readAt(off + 2, b, h.length)) return;
    if (le32(b + h.length - 4) != entryOffset) continue;
    RepeatInfo r;
    r.found = true;
    r.kind = b[0];
    // The stored interval is one less than the real one, so the 0 written by append means every 1
    // day.
    r.interval = b[1] + 1;
    r.endDay = le16(b + 2);
    r.entryKind = b[4];
    // For a record of length 9 written by append, kind 0 gives extra 0 and empty kindBytes. A
    // kind-2 record of length 9 fails the check because 5 + 4 + 4 = 13, which is more than 9, so
    // kindBytes stays empty.
    const size_t extra = r.kind == 1 ? 2 : r.kind == 2 ? 4 : r.kind == 3 ? 5 : 0;
    if (5 + extra + 4 <= h.length) r.kindBytes.assign(reinterpret_cast<const char*>(b + 5), extra);
    r.offset = uint32_t(off);
    r.length = h.length;
    repeat_ = std::move(r);
    return;
  }
}

// A pos_ of 0 means the walk has not started, since no record can begin inside the header. At the
// end it returns -1 without moving, so later calls also return -1. Repeat and deleted records
// return 0 with type_ set and entry_ empty.
int AgendaFile::ReadNextEntry() {
  requireOpen();
  const uint64_t next = pos_ == 0 ? firstRecord() : uint64_t(pos_) + length_ + 2;
  Header h;
  if (next == 0 || !headerAt(next, h)) return -1;
  pos_ = h.offset;
  type_ = h.type;
  length_ = h.length;
  entry_ = {};
  repeat_ = {};
  if (type_ == Timed || type_ == Untimed) {
    readEntry(h);
    if (entry_.hasDate && entry_.hasRepeat) findRepeat(pos_);
  }
  return 0;
}

// Short writes are continued and EINTR is retried. An error or a zero-byte write raises
// WriteFailed. size_ is not updated here.
void AgendaFile::writeAt(uint64_t offset, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = pwrite(fd_, p, n, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) writeFailed();
    p += put;
    offset += uint64_t(put);
    n -= size_t(put);
  }
}

// resetWalk makes any ReadNextEntry walk start over, even when the call then fails. The text is
// cut to kMaxText, as append cut it when storing. Returns -1 when there is no matching entry. The
// marked records are removed from the index so that a later call finds the next duplicate.
int AgendaFile::MarkAsDeleted(int32_t day, int32_t month, int32_t year, std::string_view text) {
  requireOpen();
  const int32_t target = dayNumber(day, month, year);
  resetWalk();
  if (target < 0) return -1;
  checkIndex();
  if (!indexed_) buildIndex();
  const std::string_view wanted = text.substr(0, std::min(text.size(), kMaxText));
  auto found = entries_.find({uint16_t(target), std::string(wanted)});
  if (found == entries_.end() || found->second.empty()) return -1;
  const Located entry = found->second.front();
  // Type 0 with the length kept: later walks still step over both records.
  // An entry whose repeat record is missing is marked alone.
  auto repeat = entry.hasRepeat ? repeats_.find(entry.offset) : repeats_.end();
  // The repeat record is marked before its entry.
  if (repeat != repeats_.end() && !repeat->second.empty()) {
    const Located r = repeat->second.front();
    // The length fits in 12 bits, so the rewritten header has 0 in its type bits.
    unsigned char b[2] = {uint8_t(r.length & 0xFF), uint8_t(r.length >> 8)};
    writeAt(r.offset, b, 2);
    repeat->second.erase(repeat->second.begin());
  }
  unsigned char b[2] = {uint8_t(entry.length & 0xFF), uint8_t(entry.length >> 8)};
  writeAt(entry.offset, b, 2);
  found->second.erase(found->second.begin());
  if (found->second.empty()) entries_.erase(found);
  return 0;
}

// Writes the entry, an optional memo block and an optional daily repeat record in one write at the
// file's live end, then extends the index when it was current.
void AgendaFile::append(int type, uint16_t day, uint16_t start, const uint16_t* duration, std::string_view text,
                        std::string_view memo, int32_t hasRepeat, int32_t repeatDays) {
  // The file's real end: another program may have appended since it was opened.
  struct stat st {};
  if (fstat(fd_, &st) != 0) writeFailed();
  size_ = uint64_t(st.st_size);
  text = text.substr(0, std::min(text.size(), kMaxText));
  memo = memo.substr(0, std::min(memo.size(), kMaxMemo));
  const bool withMemo = !memo.empty();
  // A repeat needs both a value other than kNoRepeat and a non-negative day count.
  const bool withRepeat = hasRepeat != kNoRepeat && repeatDays >= 0;
  // 0x0A is set in every record this writes. A memo and a repeat give 0x0A, and neither gives
  // 0x1B.
  const uint8_t flags = uint8_t(0x0A | (withMemo ? 0 : 0x10) | (withRepeat ? 0 : 0x01));
  // Body bytes only. For a timed "Lunch" with a 3-character memo: 5 + 8 + 2 + 3 + 22 = 40.
  const size_t length = text.size() + 8 + (duration ? 2 : 0) + (withMemo ? memo.size() + 22 : 0);

  std::string out;
  put16(out, uint32_t(type) * 4096 + uint32_t(length));
  put16(out, day);
  put16(out, start);
  out += char(flags);
  out += char(kStyle);
  if (duration) put16(out, *duration);
  out += char(0);
  out += char(text.size());
  out += text;
  if (withMemo) {
    const auto n = uint32_t(memo.size());
    put16(out, n + 16);
    put16(out, 0x4000 + n + 10);
    put16(out, 6);
    put16(out, 0);
    out.append("\x19\x22\x00\x00\x08\x00\x00\x00", 8);
    for (char c : memo) out += (c == '\r') ? '\0' : c;
    put16(out, n + 1);
    put16(out, 0x5442);
    put16(out, 0x4E4E);
  }
  // Keeps every offset within 32 bits, because offsets are stored as uint32_t and the owner offset
  // is written in 4 bytes. The worst-case repeat record is counted even when none will be written.
  if (size_ + out.size() + 2 + kDailyRepeatLength > std::numeric_limits<uint32_t>::max()) writeFailed();
  // The end moved under the index: another program wrote to the file.
  if (indexed_ && size_ != indexedEnd_) indexed_ = false;
  // The entry goes at the current end. The repeat record stores this offset as its owner, which
  // links the two records for findRepeat and buildIndex.
  const auto entryOffset = uint32_t(size_);
  if (withRepeat) {
    // The end day is clamped to the 16-bit field. For example, day 65530 plus 10 gives 65535.
    const int64_t end = std::min<int64_t>(int64_t(day) + repeatDays, 0xFFFF);
    // Header for a 9-byte body with 5 in its type bits.
    put16(out, 0x5000 + kDailyRepeatLength);
    out += char(0);  // daily
    out += char(0);  // every day
    put16(out, uint32_t(end));
    out += char(type);
    put32(out, entryOffset);
  }
  try {
    writeAt(size_, out.data(), out.size());
  } catch (...) {
    // A half-written record would swallow whatever is appended after it.
    if (ftruncate(fd_, off_t(size_)) != 0) {
    }
    throw;
  }
  // An index that was already out of date is left to be rebuilt. The repeat record sits right
  // after the entry, at entryOffset + 2 + length.
  size_ += out.size();
  if (indexed_) {
    indexEntry(day, std::string(text), {entryOffset, uint16_t(length), withRepeat});
    if (withRepeat) indexRepeat(entryOffset, {uint32_t(entryOffset + 2 + length), kDailyRepeatLength, false});
    indexedEnd_ = size_;
  }
}

// Times are in minutes from midnight. For example, 9:30 to 11:00 gives start 570 and duration 90.
// An end before the start gives a duration of 0. Invalid dates or times raise InvalidCall.
void AgendaFile::AppendEntry(int32_t day, int32_t month, int32_t year, int32_t startHour, int32_t startMinute,
                             int32_t endHour, int32_t endMinute, std::string_view text, std::string_view memo,
                             int32_t hasRepeat, int32_t repeatDays) {
  requireOpen();
  const int32_t dn = dayNumber(day, month, year);
  if (dn < 0) raise(err::InvalidCall, "The entry's date cannot be written to the agenda file");
  const int64_t start = int64_t(startHour) * 60 + startMinute;
  int64_t duration = int64_t(endHour) * 60 + endMinute - start;
  if (duration < 0) duration = 0;
  if (start < 0 || start >= kUntimedStart || duration > 0xFFFF)
    raise(err::InvalidCall, "The entry's time cannot be written to the agenda file");
  const auto d = uint16_t(duration);
  append(Timed, uint16_t(dn), uint16_t(start), &d, text, memo, hasRepeat, repeatDays);
}

// Untimed entries store kUntimedStart and no duration field.
void AgendaFile::AppendEntry(int32_t day, int32_t month, int32_t year, std::string_view text, std::string_view memo,
                             int32_t hasRepeat, int32_t repeatDays) {
  requireOpen();
  const int32_t dn = dayNumber(day, month, year);
  if (dn < 0) raise(err::InvalidCall, "The entry's date cannot be written to the agenda file");
  append(Untimed, uint16_t(dn), kUntimedStart, nullptr, text, memo, hasRepeat, repeatDays);
}

}  // namespace pellary::quoll
