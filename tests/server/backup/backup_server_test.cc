// Export, import and account deletion against the running stand-in: an
// account's archive restores into another account, a refused row changes
// nothing, hostile archives are refused, and a deleted account leaves nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <tuple>

#include "account_page/account_data_ports.h"
#include "attachments/attachment_service.h"
#include "backup/backup_import.h"
#include "backup/backup_parts.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/preference_store.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"
#include "sync/device_service.h"

namespace tamlo::server::testing {
namespace {

using nlohmann::json;
using platform::backend::BackendEndpoint;
using tamlo::testing::runSync;

// Account gives one test user its own clients, preference store, device service, temp folder,
// backup parts and attachment service, all talking to the same backend. Members are built in
// declaration order. That order lets parts take references to rest, storage, functions, devices,
// preferences and folder, which all come before it, and lets ports be taken from parts. The lambda
// handed to parts reads user.id each time it is called.
struct Account {
  explicit Account(TestUser u)
      : user(std::move(u)),
        rest(BackendEndpoint{backendUrl(), anonKey()}),
        storage(BackendEndpoint{backendUrl(), anonKey()}),
        functions(BackendEndpoint{backendUrl(), anonKey()}),
        preferences(platform::makeInMemoryPreferenceStore()),
        devices(*preferences),
        parts({rest, storage, functions, devices, [this] { return user.id; }, preferences.get(),
               folder.path()}),
        ports(parts.ports()) {
    // The three clients start with only the anon key. Setting the user's token here makes their
    // later requests go out as this user.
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
  tamlo::testing::TempDir folder;  // where an import keeps its archive
  backup::BackupParts parts;
  account::AccountDataPorts ports;
  // These are initialized after the members above, and files holds fileBackend, so fileBackend
  // must stay declared before files.
  attachments::RestAttachmentBackend fileBackend{rest, storage};
  attachments::AttachmentService files{fileBackend};

  // Rows go through the REST API with the user's own token, as they would from the app. Any status
  // outside 2xx, where status / 100 != 2 (201 / 100 = 2 passes, 409 / 100 = 4 fails), fails the
  // test. Being an ASSERT in a void helper, it returns only from insert, and the test goes on.
  void insert(const std::string& table, json rows) {
    RequestOptions options;
    options.token = user.token;
    const auto reply = request("POST", "/rest/v1/" + table, rows.dump(), options);
    ASSERT_EQ(reply.status / 100, 2) << table << ": " << reply.body;
  }
  // Counts through adminSql, so no user-level access applies. Every row with this user_id is
  // counted, including rows only marked is_deleted. The first cell of the first row holds the
  // count as text and is parsed with stoi.
  int count(const std::string& table) const {
    return std::stoi(
        *adminSql("select count(*) from public." + table + " where user_id = $1", {user.id})[0][0]);
  }
};

// The tables compared by count. Their order fixes the order of the before and after count vectors.
const char* const kTables[] = {"todos",          "todo_trash", "time_entries",    "templates",
                               "template_trash", "todo_notes", "task_attachments"};

// Each test starts with two fresh users, a and b, plus a temp dir for the archives importInto
// writes.
class BackupServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_BACKEND();
    a = std::make_unique<Account>(createUser());
    b = std::make_unique<Account>(createUser());
  }

  // A small but full account: every table of the archive holds rows.
  void seed(Account& acc) {
    // Seeds l1, a list under root, with tasks t1 and t2 beneath it. The tests rely on these three
    // ids and on a task count of 3.
    const std::string& uid = acc.user.id;
    acc.insert("todos",
               {{{"user_id", uid}, {"id", "l1"}, {"parent_id", "root"}, {"text", "List"}, {"is_list", true}},
                {{"user_id", uid}, {"id", "t1"}, {"parent_id", "l1"}, {"text", "Task"}},
                {{"user_id", uid}, {"id", "t2"}, {"parent_id", "l1"}, {"text", "Two"}}});
    acc.insert("todo_trash", {{{"user_id", uid}, {"id", "x1"}, {"node_data", {{"text", "old"}}}}});
    // One time entry per seeded task, so an import of this account reports two time entries.
    acc.insert("time_entries",
               {{{"user_id", uid}, {"task_id", "t1"}, {"started_at", "2026-01-01T10:00:00Z"}},
                {{"user_id", uid}, {"task_id", "t2"}, {"started_at", "2026-01-02T10:00:00Z"}}});
    // One row in templates and one in template_trash. The import of this seed is expected to
    // report templates as 2.
    acc.insert("templates", {{{"user_id", uid}, {"id", "p1"}, {"text", "Template"}}});
    acc.insert("template_trash", {{{"user_id", uid}, {"id", "p2"}}});
    acc.insert("todo_notes", {{{"user_id", uid}, {"id", "n1"}, {"todo_id", "t1"}, {"content", "note"}},
                              {{"user_id", uid}, {"id", "n2"}, {"todo_id", "t2"}, {"content", "note 2"}}});
    // Goes through AttachmentService, so each file gets both a storage object and a
    // task_attachments row. The second upload passes no MIME type.
    ASSERT_TRUE(runSync(acc.files.uploadFile("file one", "one.txt", "text/plain", "t1", uid)));
    ASSERT_TRUE(runSync(acc.files.uploadFile("file two", "two.pdf", std::nullopt, "t2", uid)));
    // Set as admin so the profile restore can be checked by reading 'fr' back after an import.
    adminSql("update public.profiles set settings_locale = 'fr' where id = $1", {uid});
  }

  std::string exportArchive(Account& acc) {
    // Asks the server for an export. The result carries a signed link and the time it expires, in
    // epoch milliseconds.
    const auto result = runSync(acc.ports.requestExport());
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Allows at most 24*3600*1000 + 5000 = 86,405,000 ms from now. The extra 5 s covers the gap
    // between the server's clock and this one.
    EXPECT_LE(result.expiresAtMs - now, 24 * 3600 * 1000 + 5000) << "the address lives a day at most";
    // rfind with position 0 is a prefix test: it returns 0 only when the link starts with the
    // exports signing path.
    EXPECT_EQ(result.url.rfind(backendUrl() + "/storage/v1/object/sign/exports/", 0), 0u);
    // request takes a path relative to the backend, so the prefix checked above is cut off. The
    // GET uses default request options.
    const auto reply = request("GET", result.url.substr(backendUrl().size()));
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }

  // The app imports an archive from the file the user chose.
  account::ImportResult importInto(Account& acc, const std::string& zip) {
    // Every import writes the same file in the fixture's dir.
    const std::string path = dir.file("import.zip");
    // trunc keeps a shorter archive from leaving bytes of an earlier one behind. The temporary
    // stream closes at the end of this statement, before the import reads the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << zip;
    return runSync(acc.ports.importBackup(path));
  }

  std::unique_ptr<Account> a, b;
  tamlo::testing::TempDir dir;
};

TEST_F(BackupServerTest, AnExportRestoresIntoAnotherAccount) {
  seed(*a);
  const std::string zip = exportArchive(*a);
  // B gets a row of its own first, so the test can show the archive's table replacing B's.
  b->insert("todos", {{{"user_id", b->user.id}, {"id", "mine"}, {"parent_id", "root"}, {"text", "B's own"}}});

  const auto result = importInto(*b, zip);
  // Three tasks: l1, t1 and t2.
  EXPECT_EQ(result.tasks, 3);
  EXPECT_EQ(result.trash, 1);
  EXPECT_EQ(result.timeEntries, 2);
  EXPECT_EQ(result.templates, 2);
  EXPECT_EQ(result.notes, 2);
  EXPECT_EQ(result.attachmentsRestored, 2);
  EXPECT_EQ(result.attachmentsSkipped, 0);
  EXPECT_TRUE(result.profileRestored);
  EXPECT_EQ(b->count("todos"), a->count("todos") + 1);
  for (const char* table : kTables) {
    if (std::string(table) == "todos") continue;
    EXPECT_EQ(b->count(table), a->count(table)) << table;
  }
  // Marked deleted, not removed: B's other devices drop it at their next pull.
  EXPECT_EQ(*adminSql("select is_deleted::text from public.todos where user_id = $1 and id = 'mine'",
                      {b->user.id})[0][0],
            "true")
      << "the archive's table replaces B's";
  EXPECT_EQ(*adminSql("select settings_locale from public.profiles where id = $1", {b->user.id})[0][0], "fr");
  // t1's attachment now belongs to B, and its bytes match what the seed uploaded for A.
  const auto files = runSync(b->files.fetchForTask("t1"));
  ASSERT_TRUE(files && files->size() == 1u);
  EXPECT_EQ(runSync(b->files.downloadBytes(files->front().storagePath)), "file one");

  // Again: the tables are replaced, the files attached once more.
  const auto again = importInto(*b, zip);
  EXPECT_EQ(again.tasks, 3);
  // Still 4 after the second import, because the table is replaced rather than added to.
  EXPECT_EQ(b->count("todos"), 4);
  // Each import attaches the two files again: 2 + 2 = 4 rows.
  EXPECT_EQ(b->count("task_attachments"), 4);
}

TEST_F(BackupServerTest, ARefusedRowLeavesEveryTableAsItWas) {
  // B is seeded so a refused import has existing rows it must leave alone.
  seed(*b);
  // Invoked at once, capturing B's per-table counts before any refused import.
  const auto before = [&] {
    std::vector<int> counts;
    for (const char* table : kTables) counts.push_back(b->count(table));
    return counts;
  }();
  const struct {
    const char* what;
    json data;
  } cases[] = {
      {"a duplicate id in the last table",
       {{"todos", {{{"id", "n1"}, {"parent_id", "root"}}}},
        {"todo_notes", {{{"id", "d"}, {"todo_id", "n1"}}, {{"id", "d"}, {"todo_id", "n1"}}}}}},
      {"a value of the wrong type",
       {{"todos", {{{"id", "n1"}, {"parent_id", "root"}, {"sort_order", "high"}}}}}},
      {"a value of the wrong type in the last table",
       {{"todos", {{{"id", "n1"}, {"parent_id", "root"}, {"sort_order", 1}}}},
        {"todo_notes", {{{"id", "d"}, {"todo_id", "n1"}, {"sort_order", "first"}}}}}},
  };
  for (const auto& c : cases) {
    // The archive holds only data.json. Any std::exception counts as a refusal.
    EXPECT_THROW(importInto(*b, zipfix::makeZip({{"data.json", c.data.dump()}})), std::exception) << c.what;
    std::vector<int> after;
    for (const char* table : kTables) after.push_back(b->count(table));
    // Compared table by table in kTables order, after every case, not only the last.
    EXPECT_EQ(after, before) << c.what;
  }
  EXPECT_EQ(a->count("todos"), 0) << "nothing landed in A's name";
}

// Depth-first search of a task tree for an id. The node passed in must not be null; the caller
// checks the root before the first call.
bool holds(const TodoNodePtr& node, const std::string& id) {
  if (node->id == id) return true;
  for (const auto& child : node->children)
    if (holds(child, id)) return true;
  return false;
}

// An import on one device reaches the account's other devices at their next
// pull of changes: the tasks it removed go there too, and that device's
// next push does not bring them back.
TEST_F(BackupServerTest, AnImportReachesTheAccountsOtherDevices) {
  seed(*a);
  const std::string zip = exportArchive(*a);
  b->insert("todos", {{{"user_id", b->user.id}, {"id", "mine"}, {"parent_id", "root"}, {"text", "B's own"}}});
  // A second device of B, with no teams, holding its own copy of the tree from a full pull.
  tamlo::testing::SyncDevice other(b->user);
  other.setTeams({});
  other.root = other.fullPull();
  ASSERT_TRUE(other.root && holds(other.root, "mine"));

  importInto(*b, zip);
  // After the import, an incremental pull is enough: the server does not ask for a full pull, and
  // the pulled changes both remove 'mine' and add t1.
  const auto delta = other.delta();
  EXPECT_FALSE(delta.needsFullPull);
  EXPECT_FALSE(holds(other.root, "mine"));
  EXPECT_TRUE(holds(other.root, "t1"));
  // The other device pushes after the pull. 'mine' must still be marked deleted, so that push did
  // not revive it.
  other.push();
  EXPECT_EQ(*adminSql("select is_deleted::text from public.todos where user_id = $1 and id = 'mine'",
                      {b->user.id})[0][0],
            "true");
}

// A backup of an account that was in a team restores into a fresh account:
// what the new account may own comes back, the team's rows are left out and
// counted. Restoring into the team member itself keeps the team rows it
// created, also those made after the export.
TEST_F(BackupServerTest, TeamRowsANewAccountMayNotWriteAreLeftOutAndCounted) {
  // Seeds A's personal rows first, then adds team rows on top of them.
  seed(*a);
  const std::string team = createTeam(a->user, {});
  const std::string& uid = a->user.id;
  a->insert("todos", {{{"user_id", uid},
                       {"id", "tl"},
                       {"parent_id", "root"},
                       {"text", "Team list"},
                       {"is_list", true},
                       {"owner_team_id", team}},
                      {{"user_id", uid},
                       {"id", "tt"},
                       {"parent_id", "tl"},
                       {"text", "Team task"},
                       {"owner_team_id", team}}});
  a->insert("templates",
            {{{"user_id", uid}, {"id", "tp"}, {"text", "Team template"}, {"owner_team_id", team}}});
  a->insert("todo_notes",
            {{{"user_id", uid}, {"id", "tn"}, {"todo_id", "tt"}, {"content", "x"}, {"owner_team_id", team}}});
  const std::string zip = exportArchive(*a);

  const auto fresh = importInto(*b, zip);
  // B gets the same personal counts as the plain restore, 3, 2 and 2, with no team rows added.
  EXPECT_EQ(fresh.tasks, 3);
  EXPECT_EQ(fresh.templates, 2);
  EXPECT_EQ(fresh.notes, 2);
  EXPECT_EQ(fresh.teamRowsLeftOut, 4);
  EXPECT_EQ(b->count("todos"), 3);
  EXPECT_EQ(
      adminSql("select 1 from public.todos where owner_team_id is not null and user_id = $1", {b->user.id})
          .size(),
      0u);
  EXPECT_EQ(a->count("todos"), 5) << "the team's rows stay where they were";

  a->insert("todos", {{{"user_id", uid},
                       {"id", "later"},
                       {"parent_id", "tl"},
                       {"text", "After the export"},
                       {"owner_team_id", team}}});
  // Imports the same archive back into A, after a team row was made past the export.
  const auto own = importInto(*a, zip);
  EXPECT_EQ(own.teamRowsLeftOut, 0);
  // The 5 rows from before plus 'later' = 6, so no team row was replaced or removed.
  EXPECT_EQ(a->count("todos"), 6) << "team rows are never replaced by a backup";
  // 2 personal notes + 1 team note = 3.
  EXPECT_EQ(a->count("todo_notes"), 3);
}

TEST_F(BackupServerTest, DeletingAnAccountLeavesNothingOfIt) {
  seed(*b);
  const std::string zip = exportArchive(*b);
  // Counts B's storage objects outside the exports bucket, taking the first segment of each
  // object's name as the owner id.
  const auto objects = [&] {
    return adminSql(
               "select 1 from storage.objects where bucket_id <> 'exports' and split_part(name, '/', 1) = $1",
               {b->user.id})
        .size();
  };
  // The two attachments the seed uploaded.
  EXPECT_EQ(objects(), 2u);
  // A local preference keyed by B's id. The test only checks whether it exists.
  const std::string treeKey = "velkanstrom.root.v1." + b->user.id;
  b->preferences->setString(treeKey, "[]");
  // Called before the deletion, this must keep the key.
  b->parts.forgetDeletedAccount();
  EXPECT_TRUE(b->preferences->containsKey(treeKey)) << "a sign-out alone keeps the account's data";
  // Only after the server deletion does the next forgetDeletedAccount remove the local key.
  runSync(b->ports.deleteAccount());
  b->parts.forgetDeletedAccount();  // as the sign-out after the deletion does
  EXPECT_FALSE(b->preferences->containsKey(treeKey));
  // Every table is empty for B, including rows that were only marked deleted, since count sees
  // those too.
  for (const char* table : kTables) EXPECT_EQ(b->count(table), 0) << table;
  EXPECT_EQ(objects(), 0u);
  EXPECT_EQ(adminSql("select 1 from auth.users where id = $1", {b->user.id}).size(), 0u);
  EXPECT_EQ(adminSql("select 1 from auth.sessions where user_id = $1", {b->user.id}).size(), 0u);
  EXPECT_EQ(adminSql("select 1 from public.profiles where id = $1", {b->user.id}).size(), 0u);
  // A's data stays, and B's last export still restores elsewhere.
  seed(*a);
  EXPECT_EQ(a->count("todos"), 3);
  // The archive was downloaded as bytes before the deletion, so it still restores into A after B
  // is gone.
  EXPECT_EQ(importInto(*a, zip).tasks, 3);
}

// The live rows of a table as the backup's columns show them, sorted; with
// oldUid, the account's id inside them (picture links) read as that one.
std::vector<std::string> rowsOf(const std::string& table, const std::string& columns, const std::string& uid,
                                const std::string& oldUid = {}) {
  // Each row becomes its listed columns as one JSON array in text form.
  const std::string row = "jsonb_build_array(" + columns + ")::text";
  // The params are {uid, oldUid, uid}, so $2 is oldUid and $3 is uid. replace therefore turns the
  // new id back into the old one. A link under cid reads as the same link under A's id and matches
  // A's snapshot.
  const std::string text = oldUid.empty() ? row : "replace(" + row + ", $3::text, $2::text)";
  std::vector<std::string> params{uid};
  if (!oldUid.empty()) params = {uid, oldUid, uid};
  std::vector<std::string> out;
  // Only rows not marked deleted, sorted by their text so row order does not affect the
  // comparison.
  for (const auto& r : adminSql("select " + text + " from public." + table +
                                    " where user_id = $1::uuid and not is_deleted order by 1",
                                params))
    out.push_back(*r[0]);
  return out;
}

// Export, delete the account, import into a new one: every task, note,
// template, time entry and trash row comes back as it was, row by row; every
// attachment and every picture (in a detail, a note, the avatar) file by
// file, the texts pointing at the new account's copies.
TEST_F(BackupServerTest, ExportDeleteImportKeepsEverything) {
  seed(*a);
  const std::string& uid = a->user.id;
  // A picture stored under t1's folder and an avatar, both under A's id in the attachments bucket.
  const std::string picture = uid + "/t1/p1_image.png", avatar = uid + "/avatar/1700000000000.jpg";
  runSync(a->storage.upload("attachments", picture, "PNG bytes", "image/png"));
  runSync(a->storage.upload("attachments", avatar, "JPG bytes", "image/jpeg"));
  const std::string url = a->storage.publicUrl("attachments", picture);
  // t1's details embed the picture's public URL in rich-text JSON. A note and the profile point at
  // files in the same way, so the import must rewrite all three.
  adminSql("update public.todos set details = $2 where user_id = $1 and id = 't1'",
           {uid, R"([{"insert":{"image":")" + url + R"("}},{"insert":"\n"}])"});
  adminSql("update public.todo_notes set content = $2 where user_id = $1 and id = 'n1'", {uid, "see " + url});
  adminSql("update public.profiles set avatar_path = $2, avatar_url = $3 where id = $1",
           {uid, avatar, a->storage.publicUrl("attachments", avatar)});
  // The columns compared row by row. task_attachments is left out here and checked file by file
  // below.
  const struct {
    const char* table;
    const char* columns;
  } tables[] = {
      {"todos", "id, parent_id, sort_order, text, is_list, is_done, details, due_at"},
      {"todo_trash", "id, parent_id, position, node_data"},
      {"time_entries", "id, task_id, task_name, started_at, stopped_at, duration_seconds, comment"},
      {"templates", "id, parent_id, sort_order, text, is_list"},
      {"template_trash", "id, parent_id, position, node_data"},
      {"todo_notes", "id, todo_id, content, sort_order"},
  };
  std::map<std::string, std::vector<std::string>> before;
  // Snapshot of A's rows, taken before A is deleted.
  for (const auto& t : tables) before[t.table] = rowsOf(t.table, t.columns, uid);
  const std::string zip = exportArchive(*a);
  // With A deleted and its storage objects gone, everything the new account gets must come from
  // the archive.
  runSync(a->ports.deleteAccount());

  auto c = std::make_unique<Account>(createUser());
  const auto result = importInto(*c, zip);
  EXPECT_EQ(result.attachmentsRestored, 2);
  EXPECT_EQ(result.attachmentsSkipped, 0);
  // Two pictures: the one in t1's details and the avatar.
  EXPECT_EQ(result.picturesRestored, 2);
  EXPECT_EQ(result.teamRowsLeftOut, 0);
  const std::string& cid = c->user.id;
  // Reads the new account's rows with cid turned back into A's id, so they match the snapshot
  // exactly.
  for (const auto& t : tables) EXPECT_EQ(rowsOf(t.table, t.columns, cid, uid), before[t.table]) << t.table;
  for (const auto& [task, name, bytes] :
       {std::tuple<std::string, std::string, std::string>{"t1", "one.txt", "file one"},
        {"t2", "two.pdf", "file two"}}) {
    const auto files = runSync(c->files.fetchForTask(task));
    ASSERT_TRUE(files && files->size() == 1u) << task;
    EXPECT_EQ(files->front().fileName, name);
    EXPECT_EQ(runSync(c->files.downloadBytes(files->front().storagePath)), bytes) << name;
  }
  // The same object names as before, moved under the new account's id.
  const std::string movedPicture = cid + "/t1/p1_image.png", movedAvatar = cid + "/avatar/1700000000000.jpg";
  EXPECT_EQ(runSync(c->storage.download("attachments", movedPicture)), "PNG bytes");
  EXPECT_EQ(runSync(c->storage.download("attachments", movedAvatar)), "JPG bytes");
  // The details now point at the new account's copy of the picture.
  EXPECT_EQ(*adminSql("select details from public.todos where user_id = $1 and id = 't1'", {cid})[0][0],
            R"([{"insert":{"image":")" + c->storage.publicUrl("attachments", movedPicture) +
                R"("}},{"insert":"\n"}])");
  const auto profile = adminSql("select avatar_path, avatar_url from public.profiles where id = $1", {cid});
  EXPECT_EQ(*profile[0][0], movedAvatar);
  EXPECT_EQ(*profile[0][1], c->storage.publicUrl("attachments", movedAvatar));
}

// An import the app was killed in (noted, its archive kept) is finished at
// the next sign-in, and the kept archive goes.
TEST_F(BackupServerTest, AnImportCutShortIsFinishedAtTheNextSignIn) {
  seed(*a);
  // The archive is kept in B's folder, under a name that carries B's id.
  const std::string kept = b->folder.file("pending-import-" + b->user.id + ".zip");
  std::ofstream(kept, std::ios::binary) << exportArchive(*a);
  // The record of an unfinished import, stored in B's preferences under B's id.
  backup::PendingImport pending;
  pending.userId = b->user.id;
  pending.archive = kept;
  backup::ImportRecord record(*b->preferences, b->user.id);
  ASSERT_TRUE(record.save(pending));

  // Returns true when it found a pending import and ran it.
  EXPECT_TRUE(runSync(b->parts.resumePendingImport()));
  for (const char* table : kTables) EXPECT_EQ(b->count(table), a->count(table)) << table;
  // Both the record and the kept archive are gone once the import is done.
  EXPECT_FALSE(record.load());
  EXPECT_FALSE(g_file_test(kept.c_str(), G_FILE_TEST_EXISTS));
  // With no record left, a second call has nothing to resume and returns false.
  EXPECT_FALSE(runSync(b->parts.resumePendingImport())) << "done once";
}

// Another app's export, chosen in the file dialog, is read from its path;
// a file gone since it was chosen is an error, not an empty import.
TEST_F(BackupServerTest, AnotherAppsFileIsReadFromItsPath) {
  const std::string path = dir.file("plan.md");
  // Two plain lines. Parsed, they become one list holding two tasks.
  std::ofstream(path, std::ios::binary) << "one\ntwo\n";
  const auto batch = runSync(b->ports.parseExternalFile("plan.md", path));
  EXPECT_EQ(batch.counts.lists, 1);
  EXPECT_EQ(batch.counts.tasks, 2);
  // A path that no longer exists must throw, not yield an empty batch.
  EXPECT_THROW(runSync(b->ports.parseExternalFile("gone.md", dir.file("gone.md"))), std::exception);
}

TEST_F(BackupServerTest, NobodyWritesIntoTheExportsBucket) {
  RequestOptions options;
  options.token = a->user.token;
  // A's own token, writing under A's own id, is still refused with 403.
  const auto reply = request("POST", "/storage/v1/object/exports/" + a->user.id + "/x.zip", "PK", options);
  EXPECT_EQ(reply.status, 403);
}

}  // namespace
}  // namespace tamlo::server::testing
