#include "mail/mail_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_loop.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::runSync;

// Answers the path a test sets (none: the user cancelled) and keeps the suggestion.
class ChosenPath : public attachments::FilePicker {
 public:
  std::optional<std::string> answer;
  std::string suggested;
  platform::Task<std::optional<std::string>> pickOpen(std::string, std::vector<std::string>) override {
    co_return std::nullopt;
  }
  platform::Task<std::optional<std::string>> pickSave(std::string, std::string name) override {
    suggested = name;
    co_return answer;
  }
};

TEST(MailSaveTest, SavedCancelledAndFailedAreToldApart) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("mail-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ChosenPath picker;
  picker.answer = (dir / "out.pdf").string();
  EXPECT_EQ(runSync(saveBytes(picker, "Save", "%PDF", "a/b:c.pdf")), SaveOutcome::saved);
  // Only the name after the last separator: a sender names a file, not a folder.
  EXPECT_EQ(picker.suggested, "b_c.pdf");
  std::ifstream in(dir / "out.pdf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF");

  picker.answer.reset();
  EXPECT_EQ(runSync(saveBytes(picker, "Save", "x", "x.pdf")), SaveOutcome::cancelled);
  picker.answer = (dir / "no-such-folder" / "x.pdf").string();
  EXPECT_EQ(runSync(saveBytes(picker, "Save", "x", "x.pdf")), SaveOutcome::failed);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamlo::mail
