#include "backup/backup_import.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace tamlo::backup {
namespace {

using nlohmann::json;
using zipfix::makeZip;
using zipfix::ZipItem;

class FakeBackend : public BackupBackend {
 public:
  std::string user = "me";
  std::vector<json> replaced;
  std::vector<json> profiles;
  std::vector<std::pair<std::string, std::string>> uploads;  // task id, name
  bool failUploads = false;
  std::string userId() override { return user; }
  platform::Task<std::string> deviceId() override { co_return "this-device"; }
  platform::Task<void> replaceTables(json tables, std::string device) override {
    replaced.push_back({{"tables", std::move(tables)}, {"device", device}});
    co_return;
  }
  platform::Task<void> updateProfile(std::string, json columns) override {
    profiles.push_back(std::move(columns));
    co_return;
  }
  platform::Task<bool> uploadFile(std::string, std::string name, std::optional<std::string>, std::string task,
                                  std::string) override {
    uploads.emplace_back(task, name);
    co_return !failUploads;
  }
  bool changedNothing() const { return replaced.empty() && profiles.empty() && uploads.empty(); }
};

// The archive as the app gets it: a file the user chose.
class ChosenFile {
 public:
  explicit ChosenFile(const std::string& bytes) { std::ofstream(path(), std::ios::binary) << bytes; }
  std::string path() const { return dir_.file("chosen.zip"); }

 private:
  tamlo::testing::TempDir dir_;
};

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
  more.insert(more.begin(), {"export/data.json", data.dump()});
  return makeZip(more);
}

// Rewrites the declared uncompressed size of every entry (local and central headers).
std::string declareSize(std::string zip, std::uint32_t size) {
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
  EXPECT_EQ(tables["todos"][0],
            json({{"id", "t1"}, {"text", "a"}, {"owner_team_id", nullptr}, {"user_id", "me"}}));
  EXPECT_EQ(backend.replaced[0]["device"], "this-device");
  EXPECT_EQ(backend.profiles, std::vector<json>{json({{"settings_locale", nullptr}})});
  EXPECT_EQ(backend.uploads,
            (std::vector<std::pair<std::string, std::string>>{{"t1", "a.txt"}, {"t1", "b.txt"}}));
}

TEST(BackupImport, RefusesBadArchivesBeforeChangingAnything) {
  const json ok = {{"todos", json::array()}};
  std::string bomb = makeZip({{"data.json", std::string(4 << 20, ' ') + "{}"}});
  const struct {
    const char* what;
    std::string bytes;
    const char* failure;
  } cases[] = {
      {"no zip", "hello", "Ungültige ZIP-Datei: "},
      {"only a folder named data.json", makeZip({{"data.json/", "", true}, {"x.txt", "1"}}),
       "data.json nicht im ZIP gefunden"},
      {"bad UTF-8", makeZip({{"data.json", "{\"a\":\"\xff\"}"}}), "data.json konnte nicht gelesen werden: "},
      {"no object", makeZip({{"data.json", "[]"}}), "data.json konnte nicht gelesen werden: "},
      {"version 2.0", archive({{"export_version", "2.0"}}), "Nicht unterstützte Export-Version: 2.0"},
      {"version 10.1", archive({{"export_version", "10.1"}}), "Nicht unterstützte Export-Version: 10.1"},
      {"version a number", archive({{"export_version", 1.0}}), "data.json konnte nicht gelesen werden: "},
      {"table not a list", archive({{"todos", json::array({{{"id", "a"}}})}, {"trash", "x"}}),
       "data.json konnte nicht gelesen werden: "},
      {"row not an object", archive({{"todos", {1}}}), "data.json konnte nicht gelesen werden: "},
      {"row without id", archive({{"todos", {{{"text", "a"}}}}}), "data.json konnte nicht gelesen werden: "},
      {"attachment name a number", archive({{"task_attachments", {{{"task_id", "t"}, {"file_name", 5}}}}}),
       "data.json konnte nicht gelesen werden: "},
      {"parent folder name", archive(ok, {{"../evil.txt", "x"}}), "Ungültige ZIP-Datei: unsafe entry name"},
      {"absolute name", archive(ok, {{"/etc/evil", "x"}}), "Ungültige ZIP-Datei: unsafe entry name"},
      {"data.json declaring 1 GB", declareSize(archive(ok), 1u << 30),
       "Ungültige ZIP-Datei: entry too large"},
      // The header says 2 bytes; the reader counts what really comes out.
      {"bomb with a lying header", declareSize(bomb, 2), "data.json konnte nicht gelesen werden: "},
  };
  // The same checks whether the archive is in memory or read from its file.
  for (const bool fromFile : {false, true}) {
    for (const auto& c : cases) {
      FakeBackend backend;
      ZipLimits limits;
      limits.maxEntryBytes = 1 << 20;
      const std::string failure = failureOf(backend, c.bytes, limits, fromFile);
      EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.what << (fromFile ? " (file)" : "") << ": " << failure;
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
  EXPECT_EQ(failure.rfind("Ungültige ZIP-Datei: ", 0), 0u) << failure;
  EXPECT_TRUE(backend.changedNothing());
}

TEST(BackupImport, RefusesAHundredThousandEntries) {
  std::vector<ZipItem> items{{"data.json", "{}"}};
  for (int i = 0; i < 100000; ++i) items.push_back({"f" + std::to_string(i), ""});
  FakeBackend backend;
  EXPECT_EQ(failureOf(backend, makeZip(items)).rfind("Ungültige ZIP-Datei: too many entries", 0), 0u);
  EXPECT_TRUE(backend.changedNothing());
}

TEST(BackupImport, NeedsASignedInUserAndFindsNestedDataJson) {
  FakeBackend backend;
  backend.user.clear();
  EXPECT_EQ(failureOf(backend, archive({})), "Nicht eingeloggt");
  backend.user = "me";
  const auto result = tamlo::testing::runSync(importFromZip(backend, archive({{"todos", json::array()}})));
  EXPECT_EQ(result.tasks, 0);
  EXPECT_FALSE(result.profileRestored);
  EXPECT_TRUE(backend.changedNothing());  // nothing to replace, no request
}

}  // namespace
}  // namespace tamlo::backup
