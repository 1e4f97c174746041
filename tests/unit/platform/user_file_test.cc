/*
 * Tests saveUserFile, which writes a path from a string or from a callback that is given an
 * ostream, and its coroutine form saveUserFileInBackground. The result reports the outcome through
 * its ok and error fields, not through exceptions. The checks look only at the path's final bytes
 * and at TempDir's listing. A successful save replaces the file whole. A failed save, whether the
 * callback throws, the folder is missing or the target is a directory, keeps the old contents and
 * leaves no extra entry behind.
 */
#include "platform/user_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace tamlo::platform {
namespace {

using tamlo::testing::TempDir;

// The file is read byte for byte through rdbuf; a missing file gives an empty string.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Larger than the write buffer, so the content leaves it in several writes.
std::string largeText() {
  std::string text;
  // Numbered lines are appended until the text reaches at least 200000 bytes.
  for (int i = 0; text.size() < 200'000; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(UserFile, SavesNewAndReplacesOldFilesWhole) {
  TempDir dir;
  const std::string path = dir.file("report.csv");
  const std::string large = largeText();
  ASSERT_TRUE(saveUserFile(path, "first").ok);
  EXPECT_EQ(contentOf(path), "first");
  const auto streamed = saveUserFile(path, [&](std::ostream& out) {
    // The text is written in 1000-byte slices, and substr shortens the last slice to whatever
    // remains.
    for (size_t at = 0; at < large.size(); at += 1000) out << large.substr(at, 1000);
  });
  ASSERT_TRUE(streamed.ok) << streamed.error;
  EXPECT_EQ(contentOf(path), large);
  // Only the target is listed, so no temporary file from the streamed save remains.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.csv"}) << "no part file stays";
}

TEST(UserFile, AFailedSaveKeepsTheOldFileAndLeavesNothingBehind) {
  TempDir dir;
  const std::string path = dir.file("report.csv");
  ASSERT_TRUE(saveUserFile(path, "kept").ok);
  const auto thrown = saveUserFile(path, [](std::ostream& out) {
    out << std::string(100'000, 'x');
    // The throw comes after 100000 bytes were written, so those bytes must not reach the target.
    throw std::runtime_error("the entries ran out");
  });
  EXPECT_FALSE(thrown.ok);
  // The error text is the exception's what() string.
  EXPECT_EQ(thrown.error, "the entries ran out");
  EXPECT_EQ(contentOf(path), "kept");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.csv"});

  const auto noFolder = saveUserFile(dir.file("gone/report.csv"), "x");
  EXPECT_FALSE(noFolder.ok);
  // The error carries the system's message for a missing directory.
  EXPECT_NE(noFolder.error.find("No such file"), std::string::npos) << noFolder.error;
  // A folder where the file should go: written, then not renamed over it.
  const auto overFolder = saveUserFile(dir.path(), "x");
  EXPECT_FALSE(overFolder.ok);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.csv"});
}

TEST(UserFile, SavesOnTheWorkerThread) {
  TempDir dir;
  const auto bytes =
      tamlo::testing::runSync(saveUserFileInBackground(dir.file("a.bin"), std::string("\0x", 2)));
  ASSERT_TRUE(bytes.ok) << bytes.error;
  EXPECT_EQ(contentOf(dir.file("a.bin")), std::string("\0x", 2));
  // Naming a std::function selects the callback overload of the background save.
  std::function<void(std::ostream&)> failing = [](std::ostream&) { throw std::runtime_error("no"); };
  const auto failed =
      tamlo::testing::runSync(saveUserFileInBackground(dir.file("b.bin"), std::move(failing)));
  EXPECT_FALSE(failed.ok);
  // The failed save of b.bin leaves no file at all.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.bin"});
}

}  // namespace
}  // namespace tamlo::platform
