// The purge of tasks deleted for good against the stand-in: the mails,
// attachments and stored objects of 250 tasks go in slices; an interrupted
// purge leaves no stored object without a row naming it, and run again it
// finishes.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/log.h"
#include "server/backend/backend_fixture.h"
#include "server/backend/client_support.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "templates/task_purge.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;
using tamlo::testing::ScriptedSession;
using templates::TaskPurgeService;

struct Purger {
  explicit Purger(const TestUser& user)
      : rest(BackendEndpoint{backendUrl(), anonKey()}, transport.session()),
        storage(BackendEndpoint{backendUrl(), anonKey()}, transport.session()) {
    rest.setAccessToken(user.token);
    storage.setAccessToken(user.token);
  }
  ScriptedSession transport;
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
};

int64_t count(const std::string& sql, const std::vector<std::string>& params) {
  return std::stoll(*adminSql(sql, params).at(0).at(0));
}

class TaskPurgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BACKEND();
    user = createUser();
    other = createUser();
    purger = std::make_unique<Purger>(user);
    for (int i = 0; i < 250; ++i) ids.push_back(randomId("task"));
  }

  // For each task: a mail with a body and a raw source (the raw one missing
  // on every fifth), an attachment of that mail, and a task attachment.
  void seed(const TestUser& owner, const std::vector<std::string>& tasks) {
    std::vector<std::string> mails, html, raw, mailFiles, files;
    std::vector<std::pair<std::string, std::string>> objects;
    for (size_t i = 0; i < tasks.size(); ++i) {
      const std::string base = owner.id + "/" + tasks[i] + "/";
      const bool hasRaw = i % 5 != 0;
      mails.push_back(randomId("mail"));
      html.push_back(base + "body.html");
      raw.push_back(hasRaw ? base + "raw.eml" : "");
      mailFiles.push_back(base + "mail_a.pdf");
      files.push_back(base + "file.txt");
      objects.insert(
          objects.end(),
          {{"mail-files", html.back()}, {"attachments", mailFiles.back()}, {"attachments", files.back()}});
      if (hasRaw) objects.emplace_back("mail-files", raw.back());
    }
    adminSql(
        "insert into public.task_mails (id, user_id, task_id, html_path, raw_path) "
        "select m, $1, t, h, r from unnest($2::text[], $3::text[], $4::text[], $5::text[]) as x(m, t, h, r)",
        {owner.id, array(mails), array(tasks), array(html), array(raw)});
    adminSql(
        "insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name) "
        "select m, $1, t, p, 'a.pdf' from unnest($2::text[], $3::text[], $4::text[]) as x(m, t, p)",
        {owner.id, array(mails), array(tasks), array(mailFiles)});
    adminSql(
        "insert into public.task_attachments (user_id, task_id, storage_path, file_name) "
        "select $1, t, p, 'f.txt' from unnest($2::text[], $3::text[]) as x(t, p)",
        {owner.id, array(tasks), array(files)});
    // The first task's objects are uploaded; the others' are entered as
    // the stand-in records them (a missing file is no error to remove).
    std::vector<std::string> buckets, names;
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i].second.starts_with(owner.id + "/" + tasks[0] + "/")) {
        runSync(storageOf(owner).upload(objects[i].first, objects[i].second, "x"));
      } else {
        buckets.push_back(objects[i].first);
        names.push_back(objects[i].second);
      }
    }
    adminSql(
        "insert into storage.objects (bucket_id, name, owner, version, size, mime_type) "
        "select b, n, $1, md5(random()::text), 1, 'application/octet-stream' "
        "from unnest($2::text[], $3::text[]) as x(b, n)",
        {owner.id, array(buckets), array(names)});
  }

  // A PostgreSQL text array of plain ids and paths.
  static std::string array(const std::vector<std::string>& values) {
    std::string out = "{";
    for (const auto& v : values) out += (out.size() > 1 ? ",\"" : "\"") + v + "\"";
    return out + "}";
  }

  platform::backend::StorageClient& storageOf(const TestUser& owner) {
    if (owner.id == user.id) return purger->storage;
    if (!otherStorage) otherStorage = clientAs<platform::backend::StorageClient>(other);
    return *otherStorage;
  }

  int64_t leftOf(const TestUser& owner) {
    return count("select count(*) from public.task_mails where user_id = $1", {owner.id}) +
           count("select count(*) from public.task_attachments where user_id = $1", {owner.id}) +
           count("select count(*) from storage.objects where name like $1", {owner.id + "/%"});
  }

  TestUser user, other;
  std::unique_ptr<Purger> purger;
  std::unique_ptr<platform::backend::StorageClient> otherStorage;
  std::vector<std::string> ids;
};

TEST_F(TaskPurgeServerTest, MailsAttachmentsAndObjectsOf250TasksAreGone) {
  seed(user, ids);
  // Another user's rows under the same task ids stay.
  seed(other, {ids[0], ids[1]});
  const int64_t othersBefore = leftOf(other);
  std::vector<std::string> requests;
  purger->transport.setScript([&](const std::string& method, const std::string& path) {
    requests.push_back(method + " " + path);
    return ScriptedSession::Fate::Send;
  });
  TaskPurgeService purge(purger->rest, purger->storage, nullptr, [&] { return std::optional(user.id); });
  runSync(purge.purgeTasks(ids), 120000);
  EXPECT_EQ(leftOf(user), 0);
  EXPECT_EQ(count("select count(*) from public.mail_attachments where user_id = $1", {user.id}), 0);
  EXPECT_EQ(leftOf(other), othersBefore);
  // Three slices (100, 100, 50) for each read and each deletion.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /rest/v1/mail_attachments"), 3);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "DELETE /rest/v1/task_mails"), 3);
}

// Stored objects of the user that no mail, mail attachment or task
// attachment row names any more.
int64_t unnamedObjects(const TestUser& owner) {
  return count(
      "select count(*) from storage.objects o where o.name like $1 and not exists ("
      " select 1 from public.task_mails m where m.user_id = $2 and o.name in (m.html_path, m.raw_path)"
      " union all select 1 from public.mail_attachments a where a.user_id = $2 and a.storage_path = o.name"
      " union all select 1 from public.task_attachments t where t.user_id = $2 and t.storage_path = o.name)",
      {owner.id + "/%", owner.id});
}

// Cut off at a read, or after part of the files went: every file left is
// still named by a row, and the next run (the app's next start) finishes.
TEST_F(TaskPurgeServerTest, AnInterruptedPurgeLeavesNoUnnamedFileAndFinishesWhenRunAgain) {
  struct Case {
    const char* what;
    std::string method, path;
    int failAt;  // the n-th such request cannot reach the server
  };
  const std::vector<Case> cases{{"a read of mail attachments", "GET", "/rest/v1/mail_attachments", 2},
                                {"the second slice of files", "DELETE", "/storage/v1/object/attachments", 2},
                                {"a deletion of rows", "DELETE", "/rest/v1/task_attachments", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> tasks;
    for (int i = 0; i < 150; ++i) tasks.push_back(randomId("task"));
    seed(user, tasks);
    int seen = 0;
    purger->transport.setScript([&](const std::string& method, const std::string& path) {
      const bool cut = method == c.method && path == c.path && ++seen == c.failAt;
      return cut ? ScriptedSession::Fate::Unreachable : ScriptedSession::Fate::Send;
    });
    TaskPurgeService purge(purger->rest, purger->storage, nullptr, [&] { return std::optional(user.id); });
    log::Capture logs;
    EXPECT_ANY_THROW(runSync(purge.purgeFor(user.id, tasks), 120000));
    EXPECT_EQ(unnamedObjects(user), 0);
    EXPECT_GT(leftOf(user), 0);
    purger->transport.setScript(nullptr);
    runSync(purge.purgeFor(user.id, tasks), 120000);
    EXPECT_EQ(leftOf(user), 0);
  }
}

TEST_F(TaskPurgeServerTest, SignedOutTouchesNothing) {
  seed(user, {ids[0]});
  const int64_t before = leftOf(user);
  TaskPurgeService purge(purger->rest, purger->storage, nullptr, [] { return std::optional<std::string>(); });
  runSync(purge.purgeTasks({ids[0]}));
  EXPECT_EQ(leftOf(user), before);
  // Kept for that user, it waits until the user is signed in again.
  EXPECT_ANY_THROW(runSync(purge.purgeFor(user.id, {ids[0]})));
  EXPECT_EQ(leftOf(user), before);
}

}  // namespace
}  // namespace tamlo::server::testing
