#include "update/packet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/files/regular_file.h"
#include "platform/files/whole_file.h"
#include "platform/paths.h"
#include "update/update_manager.h"

namespace pellary {

namespace fs = std::filesystem;

namespace {

// One accepted entry: its archive index, the file name it is stored under, and the size its
// directory entry declares, which the inflate loop holds it to.
struct Member {
  zip_uint64_t index;
  std::string file;  // the name it gets in the folder
  zip_uint64_t declared = 0;
};

[[noreturn]] void tooLarge(const std::string& file, int64_t most) {
  raise(err::TooLarge, "The update packet member " + file + " is larger than " + std::to_string(most) +
                           " bytes; the packet is refused");
}

[[noreturn]] void tooLargeInAll(int64_t most) {
  raise(err::TooLarge,
        "The update packet unpacks to more than " + std::to_string(most) + " bytes; the packet is refused");
}

[[noreturn]] void refuse(const std::string& name) {
  raise(err::PathFileAccess, "The update packet holds a member that may not be unpacked: " + clipped(name, 80));
}

// Only Unix-made entries carry a file mode, in the top 16 bits of the external attributes. An
// unreadable attribute or another OS counts as not a link.
bool isLink(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t os = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &os, &attributes) != 0) return false;
  if (os != ZIP_OPSYS_UNIX) return false;
  return S_ISLNK(attributes >> 16);
}

// "Updates/<name>" or "<name>", "\" read as "/", any letter case: the name
// left once the folder is taken off; empty for the folder itself.
bool withoutUpdatesFolder(std::string name, std::string& rest) {
  for (char& c : name)
    if (c == '\\') c = '/';
  const std::string folder = "updates/";
  if (name.size() >= folder.size() && paths::equalsIgnoreCase(name.substr(0, folder.size()), folder)) {
    // What follows the prefix may still hold slashes, e.g. "updates/x/a.new" gives "x/a.new". That
    // matches neither member name, so the caller refuses it.
    rest = name.substr(folder.size());
    return true;
  }
  rest = name;
  // Without the prefix, only a bare name is accepted: "a.new" passes and "other/a.new" returns
  // false.
  return rest.find('/') == std::string::npos;
}

}  // namespace

int64_t mostUnpackedBytes(int64_t packetBytes) {
  const UpdateCaps& caps = updateCaps();
  // The comparison divides rather than multiplies, so packetBytes * ratio cannot overflow. For
  // example, with caps of 100 bytes, ratio 10 and floor 20: a 5-byte packet gives 50; a 15-byte
  // packet exceeds 100/10 and gives 100; a 1-byte packet gives 10, which is raised to the floor of
  // 20.
  const int64_t ratio = std::max<int64_t>(caps.unpackedRatio, 1);
  const int64_t byRatio = packetBytes > caps.unpackedBytes / ratio ? caps.unpackedBytes
                                                                   : std::max<int64_t>(packetBytes, 0) * ratio;
  return std::min(caps.unpackedBytes, std::max(byRatio, caps.unpackedFloorBytes));
}

void extractPacket(const fs::path& zipFile, const fs::path& folder, const std::string& baseName) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(zipFile.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error),
                                                     zip_discard);
  if (!zip) raise(err::PathFileAccess, "The update packet is not a readable zip file");
  const std::string sections = baseName + ".new", events = baseName + ".de";
  // The second line behind the ID check: a member's file stays in the folder.
  if (!paths::isPlainFileName(sections) || !paths::isPlainFileName(events))
    raise(err::PathFileAccess, "The update packet's name does not stay inside Updates: " + clipped(baseName));
  const int64_t most = updateCaps().memberBytes;
  std::error_code sizeUnknown;
  const uintmax_t packetBytes = fs::file_size(zipFile, sizeUnknown);
  // A size that cannot be read counts as 0, so the total cap falls to the smaller of the floor and
  // unpackedBytes.
  const int64_t mostInAll = mostUnpackedBytes(sizeUnknown ? 0 : int64_t(std::min<uintmax_t>(packetBytes, INT64_MAX)));
  zip_uint64_t declaredInAll = 0;

  // Every name first: one member that may not be unpacked refuses them all.
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<Member> members;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
    std::string name = raw ? raw : "";
    std::string rest;
    if (!withoutUpdatesFolder(name, rest) || isLink(zip.get(), zip_uint64_t(i))) refuse(name);
    if (rest.empty()) continue;  // the folder's own entry
    std::string file;
    if (paths::equalsIgnoreCase(rest, sections))
      file = sections;
    else if (paths::equalsIgnoreCase(rest, events))
      file = events;
    else
      refuse(name);
    for (const Member& m : members)
      if (m.file == file) refuse(name);
    zip_stat_t st;
    zip_stat_init(&st);
    // A member whose size is not recorded cannot be checked before inflating, so it is refused
    // here.
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      raise(err::PathFileAccess, "The update packet member cannot be read: " + file);
    if (st.size > zip_uint64_t(most)) tooLarge(file, most);
    declaredInAll += st.size;  // each at most the member cap: no overflow
    if (declaredInAll > zip_uint64_t(mostInAll)) tooLargeInAll(mostInAll);
    members.push_back({zip_uint64_t(i), file, st.size});
  }
  if (members.empty()) raise(20011, "The update packet holds neither " + sections + " nor " + events);

  // Each member lands beside its place and takes it only once all are whole.
  fs::create_directories(folder);
  std::vector<fs::path> written;
  zip_uint64_t unpackedInAll = 0;
  try {
    for (const Member& m : members) {
      // Writing beside the target keeps the existing file intact until every member has been
      // inflated whole.
      fs::path part = folder / (m.file + ".part");
      written.push_back(part);
      std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(zip.get(), m.index, 0), zip_fclose);
      if (!in) raise(err::PathFileAccess, "The update packet member cannot be read: " + m.file);
      // A link, FIFO or device planted in the part's place is refused, never followed or waited on.
      const int out = platform::files::openRegular(part, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
      if (out < 0) raise(err::PathFileAccess, "Path/File access error: " + part.string());
      // Closes the descriptor on every way out of the iteration, including a raise inside the
      // loop.
      const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
      } closeOut{out};
      char buffer[16384];
      zip_int64_t n;
      zip_uint64_t unpacked = 0;
      // A member that unpacks past what it declared, or past a cap, is a bomb.
      while ((n = zip_fread(in.get(), buffer, sizeof buffer)) > 0) {
        unpacked += zip_uint64_t(n);
        unpackedInAll += zip_uint64_t(n);
        // The declared size was already checked against the caps. Here the real output is checked
        // as well, because the directory entry can understate it.
        if (unpacked > m.declared || unpacked > zip_uint64_t(most)) tooLarge(m.file, most);
        if (unpackedInAll > zip_uint64_t(mostInAll)) tooLargeInAll(mostInAll);
        if (!platform::files::writeAll(out, std::string_view(buffer, size_t(n))))
          raise(err::PathFileAccess, "Path/File access error: " + part.string());
      }
      // zip_fread returns a negative value on a read or decompression error, as opposed to 0 at
      // the end of the data.
      if (n < 0) raise(err::PathFileAccess, "The update packet member cannot be read: " + m.file);
    }
    // Renaming starts only once every part is complete. An existing file is matched regardless of
    // letter case, so it is replaced instead of gaining a twin that differs only in case.
    for (const Member& m : members) {
      fs::path existing = paths::findCaseInsensitive(folder, m.file);
      fs::path target = existing.empty() ? paths::joinPlainName(folder, m.file) : existing;
      if (fs::is_symlink(target) || fs::is_directory(target)) refuse(m.file);
      fs::rename(folder / (m.file + ".part"), target);
    }
  } catch (...) {
    std::error_code ec;
    // The error_code overload is used so that a part already renamed, and so missing, does not
    // throw over the original exception.
    for (const fs::path& p : written) fs::remove(p, ec);
    throw;
  }
}

}  // namespace pellary
