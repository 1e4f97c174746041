// A task deleted for good from the trash, through the trash rules wired as
// the app wires them: its deletion reaches the server with the next push and
// its attachment leaves storage.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "platform/backend/storage_client.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "sync/outbox.h"
#include "templates/templates_wiring.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::server::testing {
namespace {

using tamlo::testing::runSync;
using tamlo::testing::spinUntil;

// Reads the first column of the first row as an integer. at() throws if no row comes back, so this
// suits count(*) queries, which return exactly one row.
int64_t count(const std::string& sql, const std::vector<std::string>& params) {
  return std::stoll(*adminSql(sql, params).at(0).at(0));
}

TEST(TrashDeletionServerTest, TaskDeletedForGoodLeavesNoRowNorFile) {
  REQUIRE_BACKEND();
  TestUser user = createUser();
  tamlo::testing::SyncDevice device(user);
  platform::backend::StorageClient storage({backendUrl(), anonKey()});
  storage.setAccessToken(user.token);
  auto outbox = sync::Outbox::inMemory();
  platform::SystemClock senderClock;
  sync::OutboxSender sender(*outbox, senderClock);
  sender.setAccount(user.id);
  // The services get the same outbox and sender the test later watches, so the deletion's server
  // write can be seen draining through outbox->count.
  templates::TemplatesServices services(
      device.client, storage, *device.prefs, device.teams, nullptr, device.clock,
      [&] { return std::optional(user.id); }, device.sync, outbox.get(), &sender);

  auto list = TodoNode::make(TodoNode::newId(), "Home", true, {.updatedAt = device.clock.nowMs()});
  auto task = TodoNode::make(TodoNode::newId(), "Fix the tap", false, {.updatedAt = device.clock.nowMs()});
  list->children.push_back(task);
  device.root->children.push_back(list);
  // The first push gives the server the task row before anything refers to it; the attachment row
  // inserted below names this task id.
  device.push();
  // The object name is user id, task id, then file name; the storage.objects check at the end
  // looks for this exact name.
  const std::string path = user.id + "/" + task->id + "/abc_invoice.pdf";
  runSync(storage.upload("attachments", path, "pdf"));
  adminSql(
      "insert into public.task_attachments (user_id, task_id, storage_path, file_name) values ($1, $2, $3, "
      "'i')",
      {user.id, task->id, path});
  // The task moves into the root's trash bin, which deleteForGood must leave empty. The following
  // push puts the trashed state on the server before the final deletion.
  moveToTrash(*device.root, task, device.clock.nowMs());
  device.push();

  int saves = 0;
  // Only the first hook is set; it counts calls, so the test can check that one deletion asks for
  // exactly one save.
  templates::TrashPaneHooks hooks{[&] { ++saves; }, nullptr, nullptr, nullptr};
  auto state = std::make_unique<templates::TrashPaneState>(device.root, services.store(), hooks,
                                                           services.finalDeletion(), device.clock,
                                                           l10n::lookupAppLocalizations("en"));
  // All owners are listed, and the trashed task is the only entry expected.
  auto entries = state->entries(OwnerFilter::all());
  ASSERT_EQ(entries.size(), 1u);
  runSync(state->deleteForGood(entries[0]));
  EXPECT_TRUE(device.root->trashBin.empty());
  EXPECT_EQ(saves, 1);
  // The file and the attachment row may be removed after deleteForGood returns, so both counts are
  // polled rather than asserted at once.
  EXPECT_TRUE(spinUntil([&] {
    return count("select count(*) from storage.objects where name = $1", {path}) == 0 &&
           count("select count(*) from public.task_attachments where task_id = $1", {task->id}) == 0;
  }));
  EXPECT_TRUE(spinUntil([&] { return outbox->count(user.id) == 0; }));
  device.push();
  EXPECT_EQ(count("select count(*) from public.todos where id = $1 and not is_deleted", {task->id}), 0);
  EXPECT_EQ(count("select count(*) from public.todo_trash where id = $1 and not is_deleted", {task->id}), 0);
}

}  // namespace
}  // namespace tamlo::server::testing
