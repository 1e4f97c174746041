// Task files through the app's attachment service against the running
// stand-in: upload, list, download and delete, and what another user may do.
#include "attachments/attachment_service.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using attachments::AttachmentService;
using attachments::RestAttachmentBackend;
using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;

// Gives one user a REST client and a storage client carrying the user's token. Members are built
// in declaration order, so backend is built after rest and storage, and service after backend, and
// each can take references to the ones before it.
struct Client {
  explicit Client(const TestUser& user)
      : rest(BackendEndpoint{backendUrl(), anonKey()}), storage(BackendEndpoint{backendUrl(), anonKey()}) {
    rest.setAccessToken(user.token);
    storage.setAccessToken(user.token);
  }
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  RestAttachmentBackend backend{rest, storage};
  AttachmentService service{backend};
};

class AttachmentServiceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BACKEND();
    owner = createUser();
    stranger = createUser();
    // Client has no default constructor and needs the user's token, so it is built on the heap
    // once the users exist.
    mine = std::make_unique<Client>(owner);
    theirs = std::make_unique<Client>(stranger);
    task = randomId("task");
  }
  // Cuts the backend base off an absolute URL to get a path for request.
  static std::string pathOf(const std::string& url) { return url.substr(backendUrl().size()); }

  TestUser owner, stranger;
  std::unique_ptr<Client> mine, theirs;
  std::string task;
};

TEST_F(AttachmentServiceServerTest, FilesGoUpComeBackInOrderAndGoAway) {
  // The file name keeps "../../a b.txt" as given. The storage path starts with "<owner>/<task>/",
  // and no "/.." follows that prefix; the offset skips both ids and their two slashes. The same
  // name uploaded twice gets two paths.
  auto first = runSync(mine->service.uploadFile("first", "../../a b.txt", "text/plain", task, owner.id));
  auto second = runSync(mine->service.uploadFile("second", "a b.txt", std::nullopt, task, owner.id));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->fileName, "../../a b.txt");
  EXPECT_NE(first->storagePath, second->storagePath) << "same name, two objects";
  EXPECT_EQ(first->storagePath.rfind(owner.id + "/" + task + "/", 0), 0u);
  EXPECT_EQ(first->storagePath.find("/..", owner.id.size() + task.size() + 2), std::string::npos);
  // No content type given leaves mimeType empty.
  EXPECT_FALSE(second->mimeType);

  const auto listed = runSync(mine->service.fetchForTask(task));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // fetchForTask lists newest first, so the second upload comes before the first.
  EXPECT_EQ((*listed)[0].id, second->id) << "newest first";
  EXPECT_EQ(runSync(mine->service.downloadBytes(first->storagePath)), "first");

  EXPECT_TRUE(runSync(mine->service.deleteAttachment(*first)));
  EXPECT_EQ(runSync(mine->service.fetchForTask(task))->size(), 1u);
  // After the delete, a download throws and storage.objects has no row for the path.
  EXPECT_THROW(runSync(mine->service.downloadBytes(first->storagePath)), std::exception);
  EXPECT_EQ(adminSql("select 1 from storage.objects where name = $1", {first->storagePath}).size(), 0u);
}

TEST_F(AttachmentServiceServerTest, AnotherUserCanNeitherReadNorDelete) {
  auto file = runSync(mine->service.uploadFile("secret", "image.png", "image/png", task, owner.id));
  ASSERT_TRUE(file);
  // The stranger lists nothing, can't download and gets false from delete. The owner's bytes are
  // untouched.
  EXPECT_EQ(runSync(theirs->service.fetchForTask(task))->size(), 0u);
  EXPECT_THROW(runSync(theirs->service.downloadBytes(file->storagePath)), std::exception);
  EXPECT_FALSE(runSync(theirs->service.deleteAttachment(*file)));
  EXPECT_EQ(runSync(mine->service.downloadBytes(file->storagePath)), "secret");
  // Not even a public address reads a task file, though it is named like a picture.
  EXPECT_EQ(request("GET", pathOf(mine->storage.publicUrl("attachments", file->storagePath))).status, 404);
  // Nor may anyone write into the owner's folder.
  EXPECT_FALSE(runSync(theirs->service.uploadFile("x", "x.txt", "text/plain", task, owner.id)));
}

TEST_F(AttachmentServiceServerTest, InlinePicturesArePublicAndNeedNoRow) {
  // uploadImage returns a public URL that reads with 200, and it writes no attachment row.
  const auto url = runSync(mine->service.uploadImage("\x89PNG\r\n\x1a\n", "png", task, owner.id));
  ASSERT_TRUE(url);
  EXPECT_EQ(request("GET", pathOf(*url)).status, 200);
  EXPECT_EQ(runSync(mine->service.fetchForTask(task))->size(), 0u);
  // Only the inline-picture shape is public: a file whose name merely ends so is not.
  const std::string lookalike = owner.id + "/" + task + "/0123456789abcdef01234567_scan_image.png";
  runSync(mine->storage.upload("attachments", lookalike, "x", "image/png"));
  EXPECT_EQ(request("GET", pathOf(mine->storage.publicUrl("attachments", lookalike))).status, 404);
}

}  // namespace
}  // namespace tamlo::server::testing
