/*
 * Checks PrivateTempDir, which creates a folder inside a given parent, writes new files into it
 * and removes the folder when destroyed. Each test gets its own parent from mkdtemp under /tmp,
 * and TearDown removes it again.
 */
#include "attachments/private_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tamlo::attachments {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat reports a planted link as itself rather than its target, and only the permission bits are
// kept.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class PrivateTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tamlo-temp-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(templ));
    parent = templ;
  }
  void TearDown() override { fs::remove_all(parent); }
  fs::path parent;
};

TEST_F(PrivateTempDirTest, FilesArePrivateNeverExecutableAndStayInside) {
  fs::path folder;
  {
    PrivateTempDir dir(parent);
    folder = dir.path();
    EXPECT_EQ(modeOf(folder), 0700u);
    // Parent steps, an absolute path, an empty name and ".." all still give a file directly in the
    // folder, readable only by its owner and not executable.
    for (const char* name : {"report.pdf", "../../escape.sh", "/etc/passwd", "", "..", "run.desktop"}) {
      const auto file = dir.writeNew(name, "bytes");
      SCOPED_TRACE(name);
      EXPECT_EQ(file.parent_path(), folder);
      EXPECT_EQ(modeOf(file), 0600u);
      EXPECT_EQ(read(file), "bytes");
    }
    EXPECT_FALSE(fs::exists(parent / "escape.sh"));
  }
  EXPECT_FALSE(fs::exists(folder)) << "the folder goes with its owner";
}

TEST_F(PrivateTempDirTest, ATakenNameIsNeverWrittenThrough) {
  PrivateTempDir dir(parent);
  const auto first = dir.writeNew("a.txt", "first");
  // A link planted under the next name must not be followed.
  const fs::path victim = parent / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir.path() / "b.txt");
  // A taken name gives a new path that keeps the same file name.
  const auto second = dir.writeNew("a.txt", "second");
  const auto third = dir.writeNew("b.txt", "third");
  EXPECT_NE(first, second);
  EXPECT_EQ(second.filename(), "a.txt");
  EXPECT_EQ(read(first), "first");
  EXPECT_EQ(read(second), "second");
  EXPECT_EQ(read(third), "third");
  // The link's target keeps its content, so the link was not written through.
  EXPECT_EQ(read(victim), "keep");
}

}  // namespace
}  // namespace tamlo::attachments
