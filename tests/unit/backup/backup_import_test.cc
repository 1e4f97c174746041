/*
 * Drives the backup import against a recording fake server, with zip archives built in memory or
 * written to a chosen file. importFromZip and importFromZipFile read the archive's data.json and
 * check the archive before any request. They replace the tables in one call, then write the
 * profile and upload pictures and attachments. An ImportRecord kept in the preference store lets
 * resumeImport finish a run that died partway. The fake keeps every call so each test can compare
 * what reached the server, and its Died throw stands for the process ending at a chosen step.
 */
#include "backup/backup_import.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "models/task_columns.h"
#include "models/time_entry_row.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace tamlo::backup {
namespace {

using nlohmann::json;
using zipfix::makeZip;
using zipfix::ZipItem;

// Records each write instead of sending it. user and answer set what the server seems to say, and
// failReplace, failUploads and dieAtUpload choose where a run breaks.
class FakeBackend : public BackupBackend {
 public:
  std::string user = "me";
  std::vector<json> replaced;
  std::vector<json> profiles;
  std::vector<std::pair<std::string, std::string>> uploads;  // task id, name
  bool failUploads = false;
  std::string userId() override { return user; }
  platform::Task<std::string> deviceId() override { co_return "this-device"; }
  json answer = json::object();
  bool failReplace = false;  // the process ends before the answer comes
  platform::Task<json> replaceTables(json tables, std::string device) override {
    // Throws before anything is recorded, so replaced stays empty on this path.
    if (failReplace) throw Died{};
    replaced.push_back({{"tables", std::move(tables)}, {"device", device}});
    co_return answer;
  }
  platform::Task<void> updateProfile(std::string, json columns) override {
    profiles.push_back(std::move(columns));
    co_return;
  }
  std::vector<std::pair<std::string, std::string>> pictures;  // path, bytes
  platform::Task<void> uploadPicture(std::string path, std::string bytes,
                                     std::optional<std::string>) override {
    pictures.emplace_back(std::move(path), std::move(bytes));
    co_return;
  }
  // The process ends (as by kill -9) when this upload starts.
  std::optional<std::size_t> dieAtUpload;
  struct Died {};
  platform::Task<bool> uploadFile(std::string, std::string name, std::optional<std::string>, std::string task,
                                  std::string) override {
    // uploads.size() counts the files already sent, so dieAtUpload = 2 ends the run as the third
    // upload starts.
    if (dieAtUpload && uploads.size() == *dieAtUpload) throw Died{};
    uploads.emplace_back(task, name);
    co_return !failUploads;
  }
  // True only when no table, profile, picture or attachment write reached the fake; the refusal
  // tests use it to show that a check ran before any request.
  bool changedNothing() const {
    return replaced.empty() && profiles.empty() && uploads.empty() && pictures.empty();
  }
};

// The archive as the app gets it: a file the user chose.
class ChosenFile {
 public:
  // The temporary ofstream is flushed and closed at the end of this statement, so the import reads
  // complete bytes; the file lasts only as long as this object and its TempDir.
  explicit ChosenFile(const std::string& bytes) { std::ofstream(path(), std::ios::binary) << bytes; }
  std::string path() const { return dir_.file("chosen.zip"); }

 private:
  tamlo::testing::TempDir dir_;
};

// Runs one import to its end and returns the message of the std::exception it throws, or an empty
// string on success. With fromFile the bytes are first written to a chosen file, so both entry
// points meet the same checks. Died is no std::exception and passes through.
std::string failureOf(FakeBackend& backend, const std::string& bytes, ZipLimits limits = {},
                      bool fromFile = false) {
  try {
    if (fromFile)
      tamlo::testing::runSync(importFromZipFile(backend, ChosenFile(bytes).path(), limits));
    else
      tamlo::testing::runSync(importFromZip(backend, bytes, limits));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string archive(const json& data, std::vector<ZipItem> more = {}) {
  // data.json always goes first and under an export/ folder, so every test also covers finding it
  // below the archive's top level.
  more.insert(more.begin(), {"export/data.json", data.dump()});
  return makeZip(more);
}

// Rewrites the declared uncompressed size of every entry (local and central headers).
std::string declareSize(std::string zip, std::uint32_t size) {
  // Scans every byte offset for the local-header and central-directory signatures; the
  // uncompressed-size field sits 22 bytes into the first and 24 into the second, per the zip
  // format.
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    if (std::memcmp(zip.data() + i, "PK\x03\x04", 4) == 0) std::memcpy(zip.data() + i + 22, &size, 4);
    if (std::memcmp(zip.data() + i, "PK\x01\x02", 4) == 0) std::memcpy(zip.data() + i + 24, &size, 4);
  }
  return zip;
}

TEST(BackupImport, RestoresTablesProfileAndFiles) {
  FakeBackend backend;
  const json data = {{"export_version", "1.7"},
                     {"todos",
                      {{{"id", "t1"},
                        {"user_id", "someone"},
                        {"device_id", "x"},
                        {"owner_team_id", nullptr},
                        {"unknown_col", 1},
                        {"text", "a"}}}},
                     {"trash", nullptr},
                     {"templates", {{{"id", "p1"}}}},
                     {"template_trash", {{{"id", "p2"}}, {{"id", "p3"}}}},
                     {"todo_notes", {{{"id", "n1"}, {"todo_id", "t1"}}}},
                     {"profile", {{"settings_locale", nullptr}, {"email", "x@y.z"}}},
                     {"task_attachments",
                      {{{"task_id", "t1"}, {"file_name", "a.txt"}, {"exported_path", "elsewhere/a.txt"}},
                       {{"task_id", "t1"}, {"file_name", "b.txt"}},
                       {{"task_id", ""}, {"file_name", "c.txt"}},
                       {{"task_id", "t1"}, {"file_name", "missing.txt"}},
                       {{"task_id", "../t1"}, {"file_name", "b.txt"}},
                       {{"task_id", "t1"}, {"file_name", "top.txt"}}}}};
  const ChosenFile file(
      archive(data, {{"other/attachments/t1/a.txt", "A"}, {"x/b.txt", "B"}, {"top.txt", "T"}}));
  // Expected counts: templates 3 is the one template plus the two in template_trash, and the null
  // trash counts 0. Of six attachment records two upload and four are skipped: the empty task id,
  // the "../" task id, missing.txt with no file in the archive, and top.txt.
  const auto result = tamlo::testing::runSync(importFromZipFile(backend, file.path()));
  EXPECT_EQ(result.tasks, 1);
  EXPECT_EQ(result.trash, 0);
  EXPECT_EQ(result.templates, 3);
  EXPECT_EQ(result.notes, 1);
  EXPECT_TRUE(result.profileRestored);
  EXPECT_EQ(result.attachmentsRestored, 2);
  EXPECT_EQ(result.attachmentsSkipped, 4);
  ASSERT_EQ(backend.replaced.size(), 1u);
  const json& tables = backend.replaced[0]["tables"];
  EXPECT_FALSE(tables.contains("todo_trash"));  // an empty list keeps the table as it is
  // Only known columns survive: device_id and unknown_col are dropped, the null owner_team_id is
  // kept, and user_id becomes the importer's.
  EXPECT_EQ(tables["todos"][0],
            json({{"id", "t1"}, {"text", "a"}, {"owner_team_id", nullptr}, {"user_id", "me"}}));
  EXPECT_EQ(backend.replaced[0]["device"], "this-device");
  // The profile loses email and keeps its other field, even though that field is null.
  EXPECT_EQ(backend.profiles, std::vector<json>{json({{"settings_locale", nullptr}})});
  EXPECT_EQ(backend.uploads,
            (std::vector<std::pair<std::string, std::string>>{{"t1", "a.txt"}, {"t1", "b.txt"}}));
}

// Pictures put into details and notes, and the avatar, are stored anew in
// the importing account's folder and every text points at the new copy.
namespace rows = models::rows;

// Reads T out of a pointer to a rows::Cell<T> member, so sampleFor can pick a value by the
// column's cell type rather than by its name.
template <typename Member>
struct CellOf;
template <typename Row, typename T>
struct CellOf<rows::Cell<T> Row::*> {
  using type = T;
};

// A value of the column's kind, told apart by its name. A new kind of cell
// does not compile here until it has a sample.
template <typename Column>
json sampleFor(const Column& c) {
  using T = typename CellOf<std::remove_cvref_t<decltype(c.cell)>>::type;
  const std::string name(c.name);
  if constexpr (std::is_same_v<T, std::string>) {
    return name + " value";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // Ties the number to the name's length, so integer columns with names of different length get
    // different values: a 5-character name gives 1005.
    return static_cast<std::int64_t>(1000 + name.size());
  } else if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return json::array({"first", name});
  } else if constexpr (std::is_same_v<T, rows::Stamp> || std::is_same_v<T, rows::Instant>) {
    return "2024-05-06T07:08:09.123456Z";
  } else {
    static_assert(std::is_same_v<T, nlohmann::ordered_json>);
    return json{{"nested", name}};
  }
}

// Every column of a table's typed row, filled in an archive, reaches the
// server as it was; who wrote it, where and when become the importer's.
template <typename Row>
void expectEveryColumnCarried(const char* key, const char* table) {
  json row = json::object();
  // forEach visits each column of Row, so a column added to the typed row is sampled here without
  // touching the test.
  rows::columns::forEach<Row>([&](const auto& c) { row[std::string(c.name)] = sampleFor(c); });
  FakeBackend backend;
  tamlo::testing::runSync(importFromZip(backend, archive({{key, json::array({row})}})));
  ASSERT_EQ(backend.replaced.size(), 1u) << key;
  json expected = row;
  // The import leaves device_id and updated_at out of the row it sends and sets user_id itself, so
  // the expectation is built the same way.
  for (const char* writer : {"user_id", "device_id", "updated_at"}) expected.erase(writer);
  expected["user_id"] = "me";
  EXPECT_EQ(backend.replaced[0]["tables"][table], json::array({expected})) << key;
}

TEST(BackupImport, EveryColumnOfTheTypedRowsIsCarried) {
  // The first argument is the archive's key for the table and the second the server's table name;
  // only trash differs.
  expectEveryColumnCarried<rows::TodoRow>("todos", "todos");
  expectEveryColumnCarried<rows::TrashRow>("trash", "todo_trash");
  expectEveryColumnCarried<rows::TimeEntryRow>("time_entries", "time_entries");
  expectEveryColumnCarried<rows::TemplateRow>("templates", "templates");
  expectEveryColumnCarried<rows::TemplateTrashRow>("template_trash", "template_trash");
  expectEveryColumnCarried<rows::NoteRow>("todo_notes", "todo_notes");
}

TEST(BackupImport, PicturesMoveToTheNewAccountWithTheirLinks) {
  FakeBackend backend;
  const std::string base = "https://old.example/storage/v1/object/public/attachments/";
  const std::string pic = "old-user/t1/p1_image.png";
  const json data = {
      {"todos",
       {{{"id", "t1"},
         {"details", R"([{"insert":{"image":")" + base + pic + R"("}},{"insert":"\n"}])"},
         {"text", base + pic + "2 is another picture"}}}},
      {"todo_notes", {{{"id", "n1"}, {"content", "see " + base + pic + " and " + base + pic}}}},
      {"profile", {{"avatar_url", base + "old-user/avatar_1.jpg"}, {"avatar_path", "old-user/avatar_1.jpg"}}},
      {"pictures",
       {{{"storage_path", pic}, {"exported_path", "pictures/t1/p1_image.png"}, {"mime_type", "image/png"}},
        {{"storage_path", "old-user/avatar_1.jpg"}, {"exported_path", "pictures/avatar_1.jpg"}},
        {{"storage_path", "old-user/../other/x.png"}, {"exported_path", "pictures/x.png"}},
        {{"storage_path", "old-user/t1/missing.png"}, {"exported_path", "pictures/t1/missing.png"}}}}};
  // Of four picture records, two upload under the importer's folder. The "../" path and the record
  // whose file is absent from the archive are skipped and counted with the attachments.
  const auto result =
      tamlo::testing::runSync(importFromZip(backend, archive(data, {{"pictures/t1/p1_image.png", "PNG"},
                                                                    {"pictures/avatar_1.jpg", "JPG"},
                                                                    {"pictures/x.png", "X"}})));
  // The first path segment, the old owner, is replaced by the importer's id, and the rest of the
  // path is kept.
  EXPECT_EQ(backend.pictures, (std::vector<std::pair<std::string, std::string>>{{"me/t1/p1_image.png", "PNG"},
                                                                                {"me/avatar_1.jpg", "JPG"}}));
  EXPECT_EQ(result.picturesRestored, 2);
  EXPECT_EQ(result.attachmentsSkipped, 2) << "an unsafe path and a missing file";
  const json& tables = backend.replaced.at(0)["tables"];
  const std::string moved = base + "me/t1/p1_image.png";
  EXPECT_EQ(tables["todos"][0]["details"], R"([{"insert":{"image":")" + moved + R"("}},{"insert":"\n"}])");
  EXPECT_EQ(tables["todos"][0]["text"], base + pic + "2 is another picture")
      << "a longer name is not this one";
  // Both occurrences in one note are rewritten.
  EXPECT_EQ(tables["todo_notes"][0]["content"], "see " + moved + " and " + moved);
  ASSERT_EQ(backend.profiles.size(), 1u);
  EXPECT_EQ(backend.profiles[0]["avatar_path"], "me/avatar_1.jpg");
  EXPECT_EQ(backend.profiles[0]["avatar_url"], base + "me/avatar_1.jpg");
}

TEST(BackupImport, RefusesBadArchivesBeforeChangingAnything) {
  const json ok = {{"todos", json::array()}};
  // 4 MiB of spaces before the JSON, above the 1 MiB entry limit set below. Once its header is
  // made to claim 2 bytes, only counting the inflated bytes catches it.
  std::string bomb = makeZip({{"data.json", std::string(4 << 20, ' ') + "{}"}});
  // Each case pairs raw bytes with the start of the expected message. A version given as a number,
  // a table or cell of the wrong kind, and a row without id all fail as unreadable data.json. The
  // declared 1 GB is refused as too large against the 1 MiB limit.
  const struct {
    const char* what;
    std::string bytes;
    const char* failure;
  } cases[] = {
      {"no zip", "hello", "not a zip file: "},
      {"only a folder named data.json", makeZip({{"data.json/", "", true}, {"x.txt", "1"}}),
       "data.json nicht im ZIP gefunden"},
      {"bad UTF-8", makeZip({{"data.json", "{\"a\":\"\xff\"}"}}), "data.json is unreadable: "},
      {"no object", makeZip({{"data.json", "[]"}}), "data.json is unreadable: "},
      {"version 2.0", archive({{"export_version", "2.0"}}), "unsupported export version: 2.0"},
      {"version 10.1", archive({{"export_version", "10.1"}}), "unsupported export version: 10.1"},
      {"version a number", archive({{"export_version", 1.0}}), "data.json is unreadable: "},
      {"table not a list", archive({{"todos", json::array({{{"id", "a"}}})}, {"trash", "x"}}),
       "data.json is unreadable: "},
      {"row not an object", archive({{"todos", {1}}}), "data.json is unreadable: "},
      {"row without id", archive({{"todos", {{{"text", "a"}}}}}), "data.json is unreadable: "},
      {"a flag that is a text", archive({{"todos", {{{"id", "a"}, {"is_done", "yes"}}}}}),
       "data.json is unreadable: a row of \"todos\": "},
      {"a start that is no time", archive({{"time_entries", {{{"id", "e"}, {"started_at", "soon"}}}}}),
       "data.json is unreadable: a row of \"time_entries\": "},
      {"attachment name a number", archive({{"task_attachments", {{{"task_id", "t"}, {"file_name", 5}}}}}),
       "data.json is unreadable: "},
      {"parent folder name", archive(ok, {{"../evil.txt", "x"}}), "not a zip file: unsafe entry name"},
      {"absolute name", archive(ok, {{"/etc/evil", "x"}}), "not a zip file: unsafe entry name"},
      {"data.json declaring 1 GB", declareSize(archive(ok), 1u << 30), "not a zip file: entry too large"},
      // The header says 2 bytes; the reader counts what really comes out.
      {"bomb with a lying header", declareSize(bomb, 2), "data.json is unreadable: "},
  };
  // The same checks whether the archive is in memory or read from its file.
  for (const bool fromFile : {false, true}) {
    for (const auto& c : cases) {
      FakeBackend backend;
      ZipLimits limits;
      limits.maxEntryBytes = 1 << 20;
      const std::string failure = failureOf(backend, c.bytes, limits, fromFile);
      // rfind with position 0 can match only at the start, so this is a starts-with check on the
      // message.
      EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.what << (fromFile ? " (file)" : "") << ": " << failure;
      // A fresh backend per case, so a write from an earlier case cannot hide one here.
      EXPECT_TRUE(backend.changedNothing()) << c.what;
    }
  }
  // A file gone between choosing and importing.
  FakeBackend backend;
  std::string failure;
  try {
    tamlo::testing::runSync(importFromZipFile(backend, tamlo::testing::TempDir().file("gone.zip")));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A chosen file that cannot be opened reports the same prefix as bytes that are no zip.
  EXPECT_EQ(failure.rfind("not a zip file: ", 0), 0u) << failure;
  EXPECT_TRUE(backend.changedNothing());
}

TEST(BackupImport, RefusesAHundredThousandEntries) {
  std::vector<ZipItem> items{{"data.json", "{}"}};
  for (int i = 0; i < 100000; ++i) items.push_back({"f" + std::to_string(i), ""});
  FakeBackend backend;
  // 100001 entries with data.json, refused on their count with no write.
  EXPECT_EQ(failureOf(backend, makeZip(items)).rfind("not a zip file: too many entries", 0), 0u);
  EXPECT_TRUE(backend.changedNothing());
}

TEST(BackupImport, NeedsASignedInUserAndFindsNestedDataJson) {
  FakeBackend backend;
  // An empty user id counts as signed out; here the whole message is compared, not only its start.
  backend.user.clear();
  EXPECT_EQ(failureOf(backend, archive({})), "Nicht eingeloggt");
  backend.user = "me";
  const auto result = tamlo::testing::runSync(importFromZip(backend, archive({{"todos", json::array()}})));
  EXPECT_EQ(result.tasks, 0);
  EXPECT_FALSE(result.profileRestored);
  EXPECT_TRUE(backend.changedNothing());  // nothing to replace, no request
}

// An import cut short among its files (the app killed) is finished at the
// next start from where it stopped: every file once, the tables not replaced
// again. One cut short before its tables were replaced runs them again (the
// replace is whole or nothing on the server).
TEST(BackupImport, AnImportCutShortIsFinishedAtTheNextStart) {
  json records = json::array();
  std::vector<ZipItem> files;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    records.push_back({{"task_id", "t1"}, {"file_name", name}});
    files.push_back({"export/attachments/t1/" + name, "x"});
  }
  const ChosenFile file(archive({{"todos", {{{"id", "t1"}}}}, {"task_attachments", records}}, files));
  const auto store = platform::makeInMemoryPreferenceStore();
  using Uploads = std::vector<std::pair<std::string, std::string>>;
  const Uploads all{{"t1", "f0.txt"}, {"t1", "f1.txt"}, {"t1", "f2.txt"}, {"t1", "f3.txt"}, {"t1", "f4.txt"}};

  FakeBackend first;
  // Ends the run as f2 starts, after the tables were replaced and f0 and f1 uploaded.
  first.dieAtUpload = 2;
  ImportRecord record(*store, "me");
  EXPECT_THROW(tamlo::testing::runSync(importFromZipFile(first, file.path(), {}, &record)),
               FakeBackend::Died);
  EXPECT_EQ(first.replaced.size(), 1u);
  // A fresh ImportRecord over the same store finds the note, as a new start of the app would.
  ASSERT_TRUE(ImportRecord(*store, "me").load());

  FakeBackend someoneElse;
  someoneElse.user = "other";
  ImportRecord othersRecord(*store, "other");
  // The record is keyed by user id, so another account's record loads nothing and resume returns
  // no result.
  EXPECT_FALSE(tamlo::testing::runSync(resumeImport(someoneElse, othersRecord)));
  EXPECT_TRUE(someoneElse.changedNothing()) << "another account never finishes this one's import";

  FakeBackend next;
  ImportRecord reopened(*store, "me");
  // Resumes from the note: skips the table call and uploads only f2 to f4.
  const auto finished = tamlo::testing::runSync(resumeImport(next, reopened));
  ASSERT_TRUE(finished);
  EXPECT_TRUE(next.replaced.empty()) << "the tables were done";
  Uploads both = first.uploads;
  both.insert(both.end(), next.uploads.begin(), next.uploads.end());
  EXPECT_EQ(both, all);
  // The counts cover the whole import, including the two files sent by the first run.
  EXPECT_EQ(finished->tasks, 1);
  EXPECT_EQ(finished->attachmentsRestored, 5);
  // A completed resume removes the note, so a second resume returns nothing.
  EXPECT_FALSE(reopened.load()) << "done: nothing left to finish";
  EXPECT_FALSE(tamlo::testing::runSync(resumeImport(next, reopened)));

  // Cut short before the tables' answer came: they are replaced again.
  FakeBackend early;
  // Dies before any table write is recorded; the note this run saved leads the resume below to
  // replace the tables.
  early.failReplace = true;
  EXPECT_THROW(tamlo::testing::runSync(importFromZipFile(early, file.path(), {}, &record)),
               FakeBackend::Died);
  FakeBackend again;
  // The same record is reused: the completed resume above cleared the user's note, so the only
  // note is the early run's.
  ASSERT_TRUE(tamlo::testing::runSync(resumeImport(again, record)));
  EXPECT_EQ(again.replaced.size(), 1u);
  // With the tables not done, the resume replaces them again and uploads all five files.
  EXPECT_EQ(again.uploads, all);

  // The archive gone meanwhile: the note is dropped, nothing is changed.
  {
    // The note is saved pointing at this archive with tablesDone set; ChosenFile and its directory
    // end with this block.
    const ChosenFile temporary(archive({{"task_attachments", records}}, files));
    PendingImport pending;
    pending.userId = "me";
    pending.archive = temporary.path();
    pending.tablesDone = true;
    record.save(pending);
  }
  FakeBackend afterwards;
  // The note points at an archive no longer there: resume returns nothing, writes nothing and
  // drops the note.
  EXPECT_FALSE(tamlo::testing::runSync(resumeImport(afterwards, record)));
  EXPECT_TRUE(afterwards.changedNothing());
  EXPECT_FALSE(record.load());
}

}  // namespace
}  // namespace tamlo::backup
