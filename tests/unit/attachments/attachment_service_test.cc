// The attachment service and the section's state over a recording fake of
// the backend: names and rows written, the order of a deletion, and what a
// failure leaves of the list and the badge.
#include <gtest/gtest.h>

#include "attachments/attachment_list_state.h"
#include "attachments/attachment_service.h"
#include "support/fake_attachment_backend.h"
#include "support/run_loop.h"

namespace tamlo::attachments {
namespace {

using tamlo::testing::runSync;

// Builds a row as the backend returns it for user u1 and task t1, with a file size of 3; the
// list-state tests seed the fake's rows with it.
nlohmann::json rowFor(const std::string& id, const std::string& path, const std::string& name) {
  return {{"id", id},
          {"user_id", "u1"},
          {"task_id", "t1"},
          {"storage_path", path},
          {"file_name", name},
          {"file_size", 3},
          {"created_at", "2026-12-15T03:00:00.000Z"}};
}

using tamlo::testing::FakeAttachmentBackend;

class AttachmentServiceTest : public ::testing::Test {
 protected:
  FakeAttachmentBackend backend;
  // The id source gives the same 24 characters every time, so each object name below can be
  // written out in full.
  AttachmentService service{backend, [] { return std::string("0123456789abcdef01234567"); }};
};

TEST_F(AttachmentServiceTest, UploadCleansTheObjectNameAndKeepsTheFileName) {
  auto row = runSync(service.uploadFile("abc", "../../evil name.pdf", "application/pdf", "t1", "u1"));
  ASSERT_TRUE(row);
  // The object name comes from the cleaned name, while the row keeps the name as given; 3 is the
  // byte count of "abc".
  EXPECT_EQ(row->storagePath, "u1/t1/0123456789abcdef01234567__._.._evil_name.pdf");
  EXPECT_EQ(row->fileName, "../../evil name.pdf");
  EXPECT_EQ(backend.rows[0]["file_size"], 3);
  EXPECT_EQ(backend.calls[0], "put u1/t1/0123456789abcdef01234567__._.._evil_name.pdf application/pdf");

  // Without a known type: the generic one, and no mime_type column.
  ASSERT_TRUE(runSync(service.uploadFile("x", "notes", std::nullopt, "t1", "u1")));
  // Each upload records two calls, so the second upload's put sits at index 2.
  EXPECT_EQ(backend.calls[2], "put u1/t1/0123456789abcdef01234567_notes application/octet-stream");
  EXPECT_FALSE(backend.rows[1].contains("mime_type"));
}

TEST_F(AttachmentServiceTest, UploadFailuresAnswerNone) {
  backend.failPut = true;
  EXPECT_FALSE(runSync(service.uploadFile("x", "a.txt", "text/plain", "t1", "u1")));
  EXPECT_FALSE(runSync(service.uploadImage("x", "png", "t1", "u1")));
  backend.failPut = false;
  // Here the object goes up but the row cannot be written, and the upload still answers nothing.
  backend.failInsert = true;
  EXPECT_FALSE(runSync(service.uploadFile("x", "a.txt", "text/plain", "t1", "u1")));
  // A task id that would leave the owner's folder is not even tried.
  backend.calls.clear();
  EXPECT_FALSE(runSync(service.uploadFile("x", "a.txt", "text/plain", "../t2", "u1")));
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(AttachmentServiceTest, ImagesGoToTheirPublicAddressWithoutARow) {
  // The image extension is lowered in both the object name and the content type, and the answer is
  // a public address ending in that object name instead of a row.
  EXPECT_EQ(runSync(service.uploadImage("png", "JPG", "t1", "u1")),
            "https://b/public/u1/t1/0123456789abcdef01234567_image.jpg");
  EXPECT_EQ(backend.calls,
            std::vector<std::string>{"put u1/t1/0123456789abcdef01234567_image.jpg image/jpg"});
  EXPECT_TRUE(backend.rows.empty());
}

TEST_F(AttachmentServiceTest, DeleteRemovesTheRowBeforeTheObject) {
  auto row = *runSync(service.uploadFile("abc", "a.txt", "text/plain", "t1", "u1"));
  backend.calls.clear();
  EXPECT_TRUE(runSync(service.deleteAttachment(row)));
  // "r1" is the id the fake gave the row uploaded just above.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"delete row r1", "remove object " + row.storagePath}));

  // The row cannot go: the file stays whole and listed.
  auto kept = *runSync(service.uploadFile("abc", "b.txt", "text/plain", "t1", "u1"));
  backend.failDeleteRow = true;
  backend.calls.clear();
  EXPECT_FALSE(runSync(service.deleteAttachment(kept)));
  // Only the row deletion was tried; the object was never touched.
  EXPECT_EQ(backend.calls, std::vector<std::string>{"delete row " + kept.id});
  EXPECT_EQ(backend.objects.count(kept.storagePath), 1u);

  // The object cannot go after the row went: gone for the user, an unreachable leftover.
  backend.failDeleteRow = false;
  backend.failRemoveObject = true;
  EXPECT_TRUE(runSync(service.deleteAttachment(kept)));
  // A row the backend did not delete (another user's) is a failure.
  EXPECT_FALSE(runSync(service.deleteAttachment(kept)));
}

TEST_F(AttachmentServiceTest, ListingTellsFailureFromNoFiles) {
  // No files is an empty vector; a failed listing is no value at all.
  EXPECT_EQ(runSync(service.fetchForTask("t1")), std::vector<models::TaskAttachment>{});
  backend.failList = true;
  EXPECT_FALSE(runSync(service.fetchForTask("t1")));
  backend.failList = false;
  backend.rows.push_back({{"id", "x"}});  // unreadable
  // One row the service cannot read fails the whole listing instead of being dropped.
  EXPECT_FALSE(runSync(service.fetchForTask("t1")));
}

// The badge callbacks record "set" for a full count and "delta" for a change, each with its task.
// The signed-in user is read through the member, so a test can sign out with user.reset().
class AttachmentListStateTest : public AttachmentServiceTest {
 protected:
  std::vector<std::string> badgeCalls;
  std::optional<std::string> user = "u1";
  AttachmentListState state{service,
                            {[this](int64_t n, const std::string& task) {
                               badgeCalls.push_back("set " + std::to_string(n) + " " + task);
                             },
                             [this](int64_t n, const std::string& task) {
                               badgeCalls.push_back("delta " + std::to_string(n) + " " + task);
                             }},
                            "t1",
                            [this] { return user; }};
};

TEST_F(AttachmentListStateTest, AFailedListingKeepsTheBadge) {
  backend.rows.push_back(rowFor("r9", "u1/t1/x_a.txt", "a.txt"));
  backend.failList = true;
  // The listing fails, so there is no badge call and loadFailed holds; the next load that works
  // sets the count to the one seeded row.
  runSync(state.load());
  EXPECT_TRUE(badgeCalls.empty());
  EXPECT_TRUE(state.loadFailed());
  backend.failList = false;
  runSync(state.load());
  EXPECT_EQ(badgeCalls, std::vector<std::string>{"set 1 t1"});
  EXPECT_EQ(state.attachments().size(), 1u);
}

TEST_F(AttachmentListStateTest, UploadsAndDeletionsMoveListAndBadgeOnlyWhenTheyWork) {
  EXPECT_TRUE(runSync(state.upload({"a.txt", "abc"})));
  ASSERT_EQ(state.attachments().size(), 1u);
  // The upload names no type, so text/plain is taken from the extension.
  EXPECT_EQ(state.attachments()[0].mimeType, "text/plain");
  backend.failPut = true;
  EXPECT_FALSE(runSync(state.upload({"b.txt", "abc"})));
  // A failed upload still clears the uploading flag.
  EXPECT_FALSE(state.uploading());
  backend.failDeleteRow = true;
  EXPECT_FALSE(runSync(state.remove(state.attachments()[0])));
  EXPECT_EQ(state.attachments().size(), 1u);
  backend.failDeleteRow = false;
  EXPECT_TRUE(runSync(state.remove(state.attachments()[0])));
  EXPECT_TRUE(state.attachments().empty());
  // Only the upload and the removal that worked moved the badge, by +1 and then -1.
  EXPECT_EQ(badgeCalls, (std::vector<std::string>{"delta 1 t1", "delta -1 t1"}));
}

TEST_F(AttachmentListStateTest, NobodySignedInLoadsAndUploadsNothing) {
  user.reset();
  runSync(state.load());
  EXPECT_FALSE(runSync(state.upload({"a.txt", "abc"})));
  // With no user, neither load nor upload reaches the backend.
  EXPECT_TRUE(backend.calls.empty());
}

}  // namespace
}  // namespace tamlo::attachments
