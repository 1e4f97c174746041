/*
 * Tests MailHandoff, which writes a message or an attachment into a private temp folder and starts
 * an opener program on the file. Each fixture gets its own scratch folder, removed when it is
 * destroyed. The desktop opener is replaced by a shell line that records its argument count and
 * its first argument. The tests check the file name and place, the file mode and the content, and
 * the opened, download-failed and launch-failed outcomes.
 */
#include "mail/mail_handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/fake_mail_backend.h"
#include "support/run_loop.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::runSync;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct HandoffFixture : mail::testing::Fixture {
  // The process id and the test name keep the folders of parallel runs and of different tests
  // apart.
  std::filesystem::path scratch = std::filesystem::path(::testing::TempDir()) /
                                  ("handoff-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<attachments::PrivateTempDir> folder;
  std::filesystem::path record = scratch / "argument";

  HandoffFixture() {
    std::filesystem::create_directories(scratch);
    folder = std::make_unique<attachments::PrivateTempDir>(scratch);
  }
  ~HandoffFixture() { std::filesystem::remove_all(scratch); }
  // A stand-in for the desktop's opener: records the one argument it got.
  std::vector<std::string> recorder() const {
    // Under sh -c, the word after the script becomes $0, so the record path is $0 and the
    // handed-over file is $1; "$#" counts only the arguments after $0, so one file gives "1|path".
    return {"/bin/sh", "-c", "printf '%s|%s' \"$#\" \"$1\" > \"$0\"", record.string()};
  }
};

TEST(MailHandoffTest, MessageFileIsBuiltWrittenPrivatelyAndHandedOver) {
  HandoffFixture f;
  MailHandoff handoff(f.service, *f.folder, f.recorder());
  models::TaskMail mail;
  mail.id = "m1";
  mail.subject = "Re: a/b";
  mail.fromAddress = "x@example.org";
  mail.htmlPath = "u1/t1/m1/body.html";
  // Fake backend keys are the bucket name and the storage path; the HTML body is looked up under
  // "mail-files".
  f.backend.objects["mail-files/u1/t1/m1/body.html"] = "<p>Hallo</p>";
  const HandoffResult r = runSync(handoff.openInMailClient(mail));
  EXPECT_EQ(r.outcome, HandoffOutcome::opened) << r.message;
  // "Re: a/b" becomes "Re_ a_b.eml": the slash and the colon are replaced by underscores.
  EXPECT_EQ(r.fileName, "Re_ a_b.eml");
  EXPECT_EQ(readFile(f.record), "1|" + r.path);
  EXPECT_TRUE(r.path.starts_with(f.folder->path().string() + "/")) << r.path;
  EXPECT_NE(readFile(r.path).find("Content-Type: text/html"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
  // Mode 0600: only the owner can read or write the written message.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A raw source in neither bucket fails without falling back to a built message.
  mail.rawPath = "u1/t1/m1/missing.eml";
  // Once rawPath is set it is used, and a missing object ends in downloadFailed instead of a built
  // message.
  EXPECT_EQ(runSync(handoff.openInMailClient(mail)).outcome, HandoffOutcome::downloadFailed);
}

TEST(MailHandoffTest, OutsideNamesStayInsideAndFailuresAreTold) {
  HandoffFixture f;
  MailHandoff handoff(f.service, *f.folder, f.recorder());
  // Parent steps, a bare "..", and a right-to-left override character must all still land directly
  // inside the folder, with no "/../" and no override character left in the path.
  for (const char* name : {"../../evil.sh", "..", "a\u202egpj.exe", "x/../../y"}) {
    const HandoffResult r = runSync(handoff.openFile("bytes", name));
    ASSERT_EQ(r.outcome, HandoffOutcome::opened) << name << ": " << r.message;
    EXPECT_TRUE(r.path.starts_with(f.folder->path().string() + "/")) << r.path;
    EXPECT_EQ(r.path.find("/../"), std::string::npos) << r.path;
    EXPECT_EQ(r.path.find("\u202e"), std::string::npos) << r.path;
  }
  // The same name twice: a second file, the first one is not replaced.
  const auto a = runSync(handoff.openFile("one", "same.txt"));
  // The second file with the same name gets a new path, and the first keeps its content.
  const auto b = runSync(handoff.openFile("two", "same.txt"));
  EXPECT_NE(a.path, b.path);
  EXPECT_EQ(readFile(a.path), "one");

  // /bin/false starts but fails, while the missing path cannot start at all; both give
  // launchFailed.
  MailHandoff refusing(f.service, *f.folder, {"/bin/false"});
  const auto refused = runSync(refusing.openFile("b", "c.pdf"));
  EXPECT_EQ(refused.outcome, HandoffOutcome::launchFailed);
  EXPECT_EQ(refused.bytes, "b");  // kept for "Save"
  MailHandoff missing(f.service, *f.folder, {"/nonexistent/opener"});
  EXPECT_EQ(runSync(missing.openFile("b", "c.pdf")).outcome, HandoffOutcome::launchFailed);
}

}  // namespace
}  // namespace tamlo::mail
