/*
 * Checks the whole-file helpers. replaceWholeFile writes a temporary next to the target and then
 * renames it over the target. readWholeFile gives an optional that is empty for a missing path or
 * a folder. copyRegularFile returns an errno-style code, with zero meaning it copied. Each test
 * works in its own TempDir, and names lists that folder so that a leftover temporary shows as an
 * extra entry. The beforeRename hook in ReplaceOptions lets a test stop a replacement between
 * writing the temporary and renaming it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/whole_file.h"
#include "support/fixtures.h"

namespace pellary::platform::files {
namespace {

namespace fs = std::filesystem;

// Lists only the entries' last path components, one level deep, sorted so that comparisons do not
// depend on the order the directory iterator gives.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WholeFile, ReplaceWritesWholeAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "state.txt";
  replaceWholeFile(file, "first");
  // The string is built with an explicit length of 6 so that its embedded NUL is kept; reading it
  // back whole shows that neither the write nor the read stops at the zero byte.
  replaceWholeFile(file, std::string("sec\0nd", 6));
  EXPECT_EQ(readWholeFile(file), std::string("sec\0nd", 6));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"state.txt"});
}

TEST(WholeFile, AFailureBeforeTheRenameKeepsTheOldFileAndDropsTheTemporary) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "state.txt";
  replaceWholeFile(file, "old");
  ReplaceOptions options;
  fs::path seen;
  // The hook gets the temporary's path, reads it while it still exists, then throws so the rename
  // never happens; the old content and a folder holding only state.txt are expected afterwards.
  options.beforeRename = [&](const fs::path& temp) {
    seen = temp;
    EXPECT_EQ(readWholeFile(temp), "new") << "the temporary is whole before the rename";
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(replaceWholeFile(file, "new", options), std::runtime_error);
  EXPECT_EQ(seen.parent_path(), dir.path()) << "the temporary lies beside the file";
  EXPECT_EQ(readWholeFile(file), "old");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"state.txt"});
}

TEST(WholeFile, AMissingFolderIsAFailureNamingTheStep) {
  testing::TempDir dir;
  try {
    replaceWholeFile(dir.path() / "gone" / "state.txt", "x");
    FAIL() << "no failure";
  } catch (const ReplaceFailed& f) {
    // Both the step text and the errno are compared exactly, so rewording the step in the
    // implementation breaks this test.
    EXPECT_EQ(f.step(), "creating the new file");
    EXPECT_EQ(f.error(), ENOENT);
  }
}

TEST(WholeFile, OwnerOnlyFilesAreNotReadableByOthers) {
  testing::TempDir dir;
  ReplaceOptions options;
  options.ownerOnly = true;
  replaceWholeFile(dir.path() / "private", "x", options);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "private").c_str(), &st), 0);
  // 0077 masks every group and other permission bit, and all must be clear.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(WholeFile, ReadGivesNothingForAMissingFileOrAFolder) {
  testing::TempDir dir;
  EXPECT_FALSE(readWholeFile(dir.path() / "missing"));
  EXPECT_FALSE(readWholeFile(dir.path()));
  EXPECT_EQ(readWholeFile(dir.path() / "missing").value_or("none"), "none");
}

TEST(WholeFile, CopyReplacesTheTargetWholeOrRefusesWithoutHarm) {
  testing::TempDir dir;
  const fs::path from = dir.path() / "from.txt";
  replaceWholeFile(from, std::string("sh\0rt", 5));
  ::chmod(from.c_str(), 0640);
  const fs::path longer = dir.path() / "longer.txt";
  replaceWholeFile(longer, "a much longer former text");
  const fs::path link = dir.path() / "link.txt";
  // The hard link shares the source's inode, so copying onto it must be refused even though its
  // path differs from the source's.
  fs::create_hard_link(from, link);
  struct Case {
    const char* what;
    fs::path from, to;
    int error;
  } cases[] = {
      {"a new file", from, dir.path() / "new.txt", 0},
      {"a longer file is cut to the copy", from, longer, 0},
      {"a missing source", dir.path() / "missing", dir.path() / "other.txt", ENOENT},
      {"a folder as the source", dir.path(), dir.path() / "other.txt", EINVAL},
      {"the source under another name", from, link, EINVAL},
      {"the source itself", from, from, EINVAL},
      {"a missing folder", from, dir.path() / "gone" / "new.txt", ENOENT},
  };
  // Cases run in array order against one folder: new.txt is made by the first and checked after
  // the loop, and each refused case targets other.txt or a missing folder, so none should leave a
  // file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(copyRegularFile(c.from, c.to), c.error);
    if (c.error == 0) {
      EXPECT_EQ(readWholeFile(c.to), std::string("sh\0rt", 5));
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "new.txt").c_str(), &st), 0);
  // 0007 covers only the other-user bits, which the 0640 source lacks; group bits are not checked
  // here.
  EXPECT_EQ(st.st_mode & 0007, 0u) << "a file made has no rights the source lacks";
  EXPECT_EQ(readWholeFile(from), std::string("sh\0rt", 5)) << "a refused copy leaves the source";
  EXPECT_FALSE(fs::exists(dir.path() / "other.txt")) << "a refused copy makes no target";

  // made starts true so the test can see a failed copy set it back to false.
  bool made = true;
  EXPECT_EQ(copyRegularFile(dir.path() / "missing", dir.path() / "a" / "b.txt", &made), ENOENT);
  EXPECT_FALSE(made || fs::exists(dir.path() / "a")) << "no folder is made for a missing source";
  // Two folder levels are missing here, so the copy must create them and report that through made.
  EXPECT_EQ(copyRegularFile(from, dir.path() / "a" / "b" / "c.txt", &made), 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(readWholeFile(dir.path() / "a" / "b" / "c.txt"), std::string("sh\0rt", 5));
  // Copying to the same target again finds a and b already present, so made turns false while the
  // copy still succeeds.
  EXPECT_EQ(copyRegularFile(from, dir.path() / "a" / "b" / "c.txt", &made), 0);
  EXPECT_FALSE(made) << "a folder already there is not made";
}

}  // namespace
}  // namespace pellary::platform::files
