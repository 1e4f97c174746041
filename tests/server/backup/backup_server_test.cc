// Export, import and account deletion against the running stand-in: an
// account's archive restores into another account, a refused row changes
// nothing, hostile archives are refused, and a deleted account leaves nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "account_page/account_data_ports.h"
#include "attachments/attachment_service.h"
#include "backup/backup_parts.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"
#include "sync/device_service.h"

namespace tamlo::server::testing {
namespace {

using nlohmann::json;
using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;

struct Account {
  explicit Account(TestUser u)
      : user(std::move(u)),
        rest(BackendEndpoint{backendUrl(), anonKey()}),
        storage(BackendEndpoint{backendUrl(), anonKey()}),
        functions(BackendEndpoint{backendUrl(), anonKey()}),
        preferences(platform::makeInMemoryPreferenceStore()),
        devices(*preferences),
        parts({rest, storage, functions, devices, [this] { return user.id; }}),
        ports(parts.ports()) {
    rest.setAccessToken(user.token);
    storage.setAccessToken(user.token);
    functions.setAccessToken(user.token);
  }
  TestUser user;
  platform::backend::RestClient rest;
  platform::backend::StorageClient storage;
  platform::backend::FunctionsClient functions;
  std::shared_ptr<platform::PreferenceStore> preferences;
  DeviceService devices;
  backup::BackupParts parts;
  account::AccountDataPorts ports;
  attachments::RestAttachmentBackend fileBackend{rest, storage};
  attachments::AttachmentService files{fileBackend};

  void insert(const std::string& table, json rows) {
    RequestOptions options;
    options.token = user.token;
    const auto reply = request("POST", "/rest/v1/" + table, rows.dump(), options);
    ASSERT_EQ(reply.status / 100, 2) << table << ": " << reply.body;
  }
  int count(const std::string& table) const {
    return std::stoi(
        *adminSql("select count(*) from public." + table + " where user_id = $1", {user.id})[0][0]);
  }
};

const char* const kTables[] = {"todos",          "todo_trash", "time_entries",    "templates",
                               "template_trash", "todo_notes", "task_attachments"};

class BackupServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BACKEND();
    a = std::make_unique<Account>(createUser());
    b = std::make_unique<Account>(createUser());
  }

  // A small but full account: every table of the archive holds rows.
  void seed(Account& acc) {
    const std::string& uid = acc.user.id;
    acc.insert("todos",
               {{{"user_id", uid}, {"id", "l1"}, {"parent_id", "root"}, {"text", "List"}, {"is_list", true}},
                {{"user_id", uid}, {"id", "t1"}, {"parent_id", "l1"}, {"text", "Task"}},
                {{"user_id", uid}, {"id", "t2"}, {"parent_id", "l1"}, {"text", "Two"}}});
    acc.insert("todo_trash", {{{"user_id", uid}, {"id", "x1"}, {"node_data", {{"text", "old"}}}}});
    acc.insert("time_entries",
               {{{"user_id", uid}, {"task_id", "t1"}, {"started_at", "2026-01-01T10:00:00Z"}},
                {{"user_id", uid}, {"task_id", "t2"}, {"started_at", "2026-01-02T10:00:00Z"}}});
    acc.insert("templates", {{{"user_id", uid}, {"id", "p1"}, {"text", "Template"}}});
    acc.insert("template_trash", {{{"user_id", uid}, {"id", "p2"}}});
    acc.insert("todo_notes", {{{"user_id", uid}, {"id", "n1"}, {"todo_id", "t1"}, {"content", "note"}},
                              {{"user_id", uid}, {"id", "n2"}, {"todo_id", "t2"}, {"content", "note 2"}}});
    ASSERT_TRUE(runSync(acc.files.uploadFile("file one", "one.txt", "text/plain", "t1", uid)));
    ASSERT_TRUE(runSync(acc.files.uploadFile("file two", "two.pdf", std::nullopt, "t2", uid)));
    adminSql("update public.profiles set settings_locale = 'fr' where id = $1", {uid});
  }

  std::string exportArchive(Account& acc) {
    const auto result = runSync(acc.ports.requestExport());
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LE(result.expiresAtMs - now, 24 * 3600 * 1000 + 5000) << "the address lives a day at most";
    EXPECT_EQ(result.url.rfind(backendUrl() + "/storage/v1/object/sign/exports/", 0), 0u);
    const auto reply = request("GET", result.url.substr(backendUrl().size()));
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }

  // The app imports an archive from the file the user chose.
  account::ImportResult importInto(Account& acc, const std::string& zip) {
    const std::string path = dir.file("import.zip");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << zip;
    return runSync(acc.ports.importBackup(path));
  }

  std::unique_ptr<Account> a, b;
  tamlo::testing::TempDir dir;
};

TEST_F(BackupServerTest, AnExportRestoresIntoAnotherAccount) {
  seed(*a);
  const std::string zip = exportArchive(*a);
  b->insert("todos", {{{"user_id", b->user.id}, {"id", "mine"}, {"parent_id", "root"}, {"text", "B's own"}}});

  const auto result = importInto(*b, zip);
  EXPECT_EQ(result.tasks, 3);
  EXPECT_EQ(result.trash, 1);
  EXPECT_EQ(result.timeEntries, 2);
  EXPECT_EQ(result.templates, 2);
  EXPECT_EQ(result.notes, 2);
  EXPECT_EQ(result.attachmentsRestored, 2);
  EXPECT_EQ(result.attachmentsSkipped, 0);
  EXPECT_TRUE(result.profileRestored);
  for (const char* table : kTables) EXPECT_EQ(b->count(table), a->count(table)) << table;
  EXPECT_EQ(adminSql("select 1 from public.todos where user_id = $1 and id = 'mine'", {b->user.id}).size(),
            0u)
      << "the archive's table replaces B's";
  EXPECT_EQ(*adminSql("select settings_locale from public.profiles where id = $1", {b->user.id})[0][0], "fr");
  const auto files = runSync(b->files.fetchForTask("t1"));
  ASSERT_TRUE(files && files->size() == 1u);
  EXPECT_EQ(runSync(b->files.downloadBytes(files->front().storagePath)), "file one");

  // Again: the tables are replaced, the files attached once more.
  const auto again = importInto(*b, zip);
  EXPECT_EQ(again.tasks, 3);
  EXPECT_EQ(b->count("todos"), 3);
  EXPECT_EQ(b->count("task_attachments"), 4);
}

TEST_F(BackupServerTest, ARefusedRowLeavesEveryTableAsItWas) {
  seed(*b);
  const std::string other = createTeam(a->user, {});
  const auto before = [&] {
    std::vector<int> counts;
    for (const char* table : kTables) counts.push_back(b->count(table));
    return counts;
  }();
  const struct {
    const char* what;
    json data;
  } cases[] = {
      {"a team B is not in",
       {{"todos", {{{"id", "n1"}, {"parent_id", "root"}}}},
        {"templates", {{{"id", "q"}, {"owner_team_id", other}}}}}},
      {"a duplicate id in the last table",
       {{"todos", {{{"id", "n1"}, {"parent_id", "root"}}}},
        {"todo_notes", {{{"id", "d"}, {"todo_id", "n1"}}, {{"id", "d"}, {"todo_id", "n1"}}}}}},
      {"a value of the wrong type",
       {{"todos", {{{"id", "n1"}, {"parent_id", "root"}, {"sort_order", "high"}}}}}},
      {"a row of another user's team task",
       {{"todos",
         {{{"id", "n1"}, {"parent_id", "root"}, {"owner_team_id", other}, {"user_id", a->user.id}}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(importInto(*b, zipfix::makeZip({{"data.json", c.data.dump()}})), std::exception) << c.what;
    std::vector<int> after;
    for (const char* table : kTables) after.push_back(b->count(table));
    EXPECT_EQ(after, before) << c.what;
  }
  EXPECT_EQ(a->count("todos"), 0) << "nothing landed in A's name";
}

TEST_F(BackupServerTest, DeletingAnAccountLeavesNothingOfIt) {
  seed(*b);
  const std::string zip = exportArchive(*b);
  const auto objects = [&] {
    return adminSql(
               "select 1 from storage.objects where bucket_id <> 'exports' and split_part(name, '/', 1) = $1",
               {b->user.id})
        .size();
  };
  EXPECT_EQ(objects(), 2u);
  runSync(b->ports.deleteAccount());
  for (const char* table : kTables) EXPECT_EQ(b->count(table), 0) << table;
  EXPECT_EQ(objects(), 0u);
  EXPECT_EQ(adminSql("select 1 from auth.users where id = $1", {b->user.id}).size(), 0u);
  EXPECT_EQ(adminSql("select 1 from auth.sessions where user_id = $1", {b->user.id}).size(), 0u);
  EXPECT_EQ(adminSql("select 1 from public.profiles where id = $1", {b->user.id}).size(), 0u);
  // A's data stays, and B's last export still restores elsewhere.
  seed(*a);
  EXPECT_EQ(a->count("todos"), 3);
  EXPECT_EQ(importInto(*a, zip).tasks, 3);
}

// Another app's export, chosen in the file dialog, is read from its path;
// a file gone since it was chosen is an error, not an empty import.
TEST_F(BackupServerTest, AnotherAppsFileIsReadFromItsPath) {
  const std::string path = dir.file("plan.md");
  std::ofstream(path, std::ios::binary) << "one\ntwo\n";
  const auto batch = b->ports.parseExternalFile("plan.md", path);
  EXPECT_EQ(batch.counts.lists, 1);
  EXPECT_EQ(batch.counts.tasks, 2);
  EXPECT_THROW(b->ports.parseExternalFile("gone.md", dir.file("gone.md")), std::exception);
}

TEST_F(BackupServerTest, NobodyWritesIntoTheExportsBucket) {
  RequestOptions options;
  options.token = a->user.token;
  const auto reply = request("POST", "/storage/v1/object/exports/" + a->user.id + "/x.zip", "PK", options);
  EXPECT_EQ(reply.status, 403);
}

}  // namespace
}  // namespace tamlo::server::testing
