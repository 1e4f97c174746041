#include "platform/preference_store.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/document_files.h"
#include "platform/log.h"
#include "support/read_only_folder.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace tamlo::platform {
namespace {

using testing::TempDir;

std::vector<std::shared_ptr<PreferenceStore>> bothStores(const TempDir& dir) {
  return {makeInMemoryPreferenceStore(), openSqlitePreferenceStore(dir.path())};
}

TEST(PreferenceStore, EveryTypeRoundTripsAndSurvivesReopening) {
  TempDir dir;
  const std::string binary("a\0b\xff", 4);
  const std::vector<std::string> list = {"", "x:y", "12:34", binary, "Žana ✓"};
  auto expectAll = [&](PreferenceStore& store) {
    EXPECT_EQ(store.getString("velkanstrom.text"), "Žana ✓");
    EXPECT_EQ(store.getString("velkanstrom.bytes"), binary);
    EXPECT_EQ(store.getString("velkanstrom.empty"), "");
    EXPECT_EQ(store.getBool("velkanstrom.flag"), true);
    EXPECT_EQ(store.getBool("velkanstrom.off"), false);
    EXPECT_EQ(store.getInt("velkanstrom.max"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(store.getInt("velkanstrom.min"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(store.getDouble("velkanstrom.ratio"), 0.1);
    EXPECT_EQ(store.getDouble("velkanstrom.whole"), 3.0);
    ASSERT_TRUE(store.getDouble("velkanstrom.nan").has_value());
    EXPECT_TRUE(std::isnan(*store.getDouble("velkanstrom.nan")));
    EXPECT_EQ(store.getStringList("velkanstrom.list"), list);
    EXPECT_EQ(store.getStringList("velkanstrom.nolist"), std::vector<std::string>{});
    EXPECT_EQ(store.keys().size(), 12u);
  };
  for (auto& store : bothStores(dir)) {
    ASSERT_TRUE(store->setString("velkanstrom.text", "Žana ✓"));
    ASSERT_TRUE(store->setString("velkanstrom.bytes", binary));
    ASSERT_TRUE(store->setString("velkanstrom.empty", ""));
    ASSERT_TRUE(store->setBool("velkanstrom.flag", true));
    ASSERT_TRUE(store->setBool("velkanstrom.off", false));
    ASSERT_TRUE(store->setInt("velkanstrom.max", std::numeric_limits<int64_t>::max()));
    ASSERT_TRUE(store->setInt("velkanstrom.min", std::numeric_limits<int64_t>::min()));
    ASSERT_TRUE(store->setDouble("velkanstrom.ratio", 0.1));
    ASSERT_TRUE(store->setDouble("velkanstrom.whole", 3.0));
    ASSERT_TRUE(store->setDouble("velkanstrom.nan", std::nan("")));
    ASSERT_TRUE(store->setStringList("velkanstrom.list", list));
    ASSERT_TRUE(store->setStringList("velkanstrom.nolist", {}));
    expectAll(*store);
  }
  expectAll(*openSqlitePreferenceStore(dir.path()));
}

TEST(PreferenceStore, WrongTypeMissingKeyOverwriteAndRemove) {
  TempDir dir;
  for (auto& store : bothStores(dir)) {
    store->setInt("k", 1);
    EXPECT_EQ(store->getString("k"), std::nullopt);
    EXPECT_EQ(store->getBool("k"), std::nullopt);
    EXPECT_EQ(store->getDouble("k"), std::nullopt) << "an int is not a double";
    EXPECT_EQ(store->getStringList("k"), std::nullopt);
    EXPECT_EQ(store->getInt("missing"), std::nullopt);
    EXPECT_FALSE(store->containsKey("missing"));

    store->setString("k", "now text");  // a key may change its type
    EXPECT_EQ(store->getInt("k"), std::nullopt);
    EXPECT_EQ(store->getString("k"), "now text");
    EXPECT_TRUE(store->remove("k"));
    EXPECT_TRUE(store->remove("k"));
    EXPECT_FALSE(store->containsKey("k"));
  }
  auto reopened = openSqlitePreferenceStore(dir.path());
  EXPECT_TRUE(reopened->keys().empty());
}

TEST(PreferenceStore, ReloadSeesWritesOfAnotherInstance) {
  TempDir dir;
  auto a = openSqlitePreferenceStore(dir.path());
  auto b = openSqlitePreferenceStore(dir.path());
  a->setString("velkanstrom.root", "doc A");
  b->setString("velkanstrom.settings", "doc B");
  EXPECT_FALSE(a->containsKey("velkanstrom.settings")) << "reads come from the cache";
  a->reload();
  EXPECT_EQ(a->getString("velkanstrom.settings"), "doc B");
  EXPECT_EQ(a->getString("velkanstrom.root"), "doc A");
}

// Unreadable files are moved aside with their companions, never overwritten.
TEST(PreferenceStore, CorruptDatabaseIsMovedAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string content;
  };
  // A valid header with a damaged page after it, and plain garbage.
  std::string damaged;
  {
    TempDir tmp;
    {
      auto s = openSqlitePreferenceStore(tmp.path());
      for (int i = 0; i < 200; ++i) s->setString("key" + std::to_string(i), std::string(500, 'v'));
    }
    std::ifstream in(tmp.file("preferences.sqlite3"), std::ios::binary);
    damaged.assign(std::istreambuf_iterator<char>(in), {});
    for (size_t i = 4096 + 100; i < 3 * 4096 && i < damaged.size(); ++i) damaged[i] = static_cast<char>(0x5a);
  }
  const Case cases[] = {{"garbage", std::string(8192, '\x42')}, {"damaged pages", damaged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      std::ofstream out(dir.file("preferences.sqlite3"), std::ios::binary);
      out << c.content;
      std::ofstream wal(dir.file("preferences.sqlite3-wal"), std::ios::binary);
      wal << "wal bytes";
    }
    log::Capture capture;
    auto store = openSqlitePreferenceStore(dir.path());
    EXPECT_TRUE(store->keys().empty());
    ASSERT_TRUE(store->setBool("fresh", true));

    const auto names = dir.entries();
    const std::string prefix = "preferences.sqlite3.corrupt-";
    auto asideIt = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
      return n.rfind(prefix, 0) == 0 && n.find("-wal") == std::string::npos;
    });
    ASSERT_NE(asideIt, names.end());
    const std::string aside = *asideIt;
    EXPECT_NE(std::find(names.begin(), names.end(), aside + "-wal"), names.end());
    std::ifstream kept(dir.file(aside), std::ios::binary);
    std::string keptContent((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(keptContent, c.content) << "the unreadable file is kept byte for byte";
    EXPECT_TRUE(capture.contains("[preferences] the database was unreadable and was moved to"));
    EXPECT_EQ(std::count(capture.text().begin(), capture.text().end(), '\n'), 1);
    EXPECT_EQ(openSqlitePreferenceStore(dir.path())->getBool("fresh"), true);
  }
}

TEST(PreferenceStore, ATableOfAnotherShapeCountsAsUnreadable) {
  TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("preferences.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE preferences (name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  log::Capture capture;
  auto store = openSqlitePreferenceStore(dir.path());
  EXPECT_TRUE(store->setInt("k", 1));
  EXPECT_TRUE(capture.contains("moved to"));
}

TEST(PreferenceStore, FailedWriteKeepsThePreviousValue) {
  TempDir dir;
  auto store = openSqlitePreferenceStore(dir.path());
  ASSERT_TRUE(store->setString("k", "before"));
  // Another instance makes every change fail (as a full disk would).
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("preferences.sqlite3").c_str(), &other), SQLITE_OK);
  for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
    const std::string sql = std::string("CREATE TRIGGER refuse_") + op + " BEFORE " + op +
                            " ON preferences BEGIN SELECT RAISE(ABORT, 'disk full'); END";
    ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  log::Capture capture;
  EXPECT_FALSE(store->setString("k", "after"));
  EXPECT_FALSE(store->setInt("new", 1));
  EXPECT_FALSE(store->remove("k"));
  EXPECT_EQ(store->getString("k"), "before");
  EXPECT_FALSE(store->containsKey("new"));
  EXPECT_TRUE(capture.contains("[preferences] could not save k: disk full"));
  sqlite3_close(other);
}

// A folder that may be read but not written is read as it is: the stored
// values (a document in its own file too) are all there, every write is
// refused, and nothing in the folder changes, closing included.
TEST(PreferenceStore, AReadOnlyFolderIsReadAsItIsAndLeftUntouched) {
  TempDir dir;
  const std::string big(100 * 1024, 'd');
  {
    auto store = openSqlitePreferenceStore(dir.path());
    ASSERT_TRUE(store->setString("locale", "de"));
    ASSERT_TRUE(store->setString("doc", big));
    bool landed = false;
    store->setPiecesInBackground("piecesDoc", {std::make_shared<const std::string>(big + "p")},
                                 [&](bool ok, auto) { landed = ok; });
    ASSERT_TRUE(testing::spinUntil([&] { return landed; }, 5000));
  }
  const auto before = testing::folderContents(dir.path());
  {
    testing::ReadOnlyFolder readOnly(dir.path());
    if (!readOnly.available()) GTEST_SKIP() << readOnly.reason();
    log::Capture capture;
    auto store = openSqlitePreferenceStore(dir.path());
    EXPECT_FALSE(store->writable());
    EXPECT_EQ(store->getString("locale"), "de");
    EXPECT_TRUE(store->getString("doc") == big);
    auto reader = store->openStringReader("piecesDoc");
    ASSERT_TRUE(reader);
    std::string read(reader->size(), '\0');
    EXPECT_EQ(reader->read(read.data(), read.size()), big.size() + 1);
    EXPECT_TRUE(read == big + "p");
    EXPECT_FALSE(store->setString("locale", "fr"));
    EXPECT_FALSE(store->remove("doc"));
    EXPECT_EQ(store->getString("locale"), "de");
    bool refused = false;
    store->setPiecesInBackground("doc", {std::make_shared<const std::string>("new")},
                                 [&](bool ok, auto) { refused = !ok; });
    EXPECT_TRUE(testing::spinUntil([&] { return refused; }, 5000));
    EXPECT_TRUE(store->getString("doc") == big);
    EXPECT_TRUE(capture.contains("cannot be written; preferences are read only in this run"));
    store->close();
    EXPECT_EQ(testing::folderContents(dir.path()), before);
  }
  auto writable = openSqlitePreferenceStore(dir.path());
  EXPECT_TRUE(writable->writable());
  EXPECT_TRUE(writable->getString("doc") == big);
}

// Waits for a forked child and returns its exit status (-1 on a signal).
int waitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PreferenceStore, TwoProcessesWritingDifferentKeysKeepBothWrites) {
  TempDir dir;
  constexpr int kWrites = 200;
  auto writeMany = [&](const std::string& prefix) {
    auto store = openSqlitePreferenceStore(dir.path());
    for (int i = 0; i < kWrites; ++i) {
      if (!store->setString(prefix + std::to_string(i), prefix + "value" + std::to_string(i))) return false;
      // A shared key that both rewrite whole, as the settings do.
      if (!store->setInt(prefix + "counter", i)) return false;
    }
    return true;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(writeMany("child.") ? 0 : 1);
  const bool parentOk = writeMany("parent.");
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_TRUE(parentOk);

  auto store = openSqlitePreferenceStore(dir.path());
  for (const char* prefix : {"child.", "parent."}) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(store->getString(prefix + std::to_string(i)),
                std::string(prefix) + "value" + std::to_string(i));
    }
    EXPECT_EQ(store->getInt(std::string(prefix) + "counter"), kWrites - 1);
  }
}

// Forks a child that calls writeOne(store, 0, 1, ...) on its own store
// without end and kills it delayUs after its fourth write. Each version is
// one letter repeated, so a torn write would mix two.
template <typename WriteOne>
void killWriterMidway(const TempDir& dir, WriteOne writeOne, gulong delayUs) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto store = openSqlitePreferenceStore(dir.path());
    for (int i = 0;; ++i) {
      writeOne(*store, i);
      if (i == 3) {
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(1);
      }
    }
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  g_usleep(delayUs);
  kill(child, SIGKILL);
  EXPECT_EQ(waitChild(child), -1);
}

// The document is whole (one letter repeated) and the other key untouched.
void expectWholeDocument(const TempDir& dir, size_t size) {
  auto store = openSqlitePreferenceStore(dir.path());
  EXPECT_EQ(store->getString("velkanstrom.settings"), "untouched");
  auto root = store->getString("velkanstrom.root");
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->size(), size);
  EXPECT_EQ(root->find_first_not_of((*root)[0]), std::string::npos) << "a mix of two versions";
}

TEST(PreferenceStore, AKilledWriterLeavesTheLastCompleteValue) {
  TempDir dir;
  {
    auto store = openSqlitePreferenceStore(dir.path());
    store->setString("velkanstrom.settings", "untouched");
    store->setString("velkanstrom.root", std::string(256 * 1024, 'a'));
  }
  killWriterMidway(
      dir,
      [](PreferenceStore& store, int i) {
        store.setString("velkanstrom.root", std::string(256 * 1024, static_cast<char>('b' + i % 20)));
      },
      20 * 1000);  // let it be in the middle of more writes
  expectWholeDocument(dir, 256 * 1024);
  auto root = openSqlitePreferenceStore(dir.path())->getString("velkanstrom.root");
  ASSERT_TRUE(root.has_value());
  EXPECT_NE((*root)[0], 'a') << "the completed writes before the kill are kept";
}

TEST(PreferenceStore, DataDirectoryFollowsTheEnvironment) {
  TempDir dir;
  const char* savedData = g_getenv("TAMLO_DATA_DIR");
  const char* savedXdg = g_getenv("XDG_DATA_HOME");
  const std::string keepData = savedData ? savedData : "", keepXdg = savedXdg ? savedXdg : "";

  g_setenv("TAMLO_DATA_DIR", (dir.path() + "/profile-2").c_str(), TRUE);
  EXPECT_EQ(dataDirectory(), dir.path() + "/profile-2");
  g_unsetenv("TAMLO_DATA_DIR");
  g_setenv("XDG_DATA_HOME", (dir.path() + "/xdg").c_str(), TRUE);
  const std::string expected = dir.path() + "/xdg/velkanstrom-tamlo";
  EXPECT_EQ(dataDirectory(), expected);
  GStatBuf st;
  ASSERT_EQ(g_stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (savedData) g_setenv("TAMLO_DATA_DIR", keepData.c_str(), TRUE);
  if (savedXdg) {
    g_setenv("XDG_DATA_HOME", keepXdg.c_str(), TRUE);
  } else {
    g_unsetenv("XDG_DATA_HOME");
  }
}

// Documents go to the writer thread: reads see them at once, a synchronous
// write of the same key is never overtaken, and reopening reads them back
// lazily (large values are kept by key only).
TEST(PreferenceStore, BackgroundDocumentsReadBackAndKeepTheirOrder) {
  TempDir dir;
  std::string big(200 * 1024, 'x');
  big.replace(1000, 4, std::string("\0\xc3\xa4\n", 4));  // bytes come back as they went in
  {
    auto store = openSqlitePreferenceStore(dir.path());
    store->setString("small", "kept in the cache");
    int done = 0;
    store->setPiecesInBackground("doc", {std::make_shared<const std::string>(big)},
                                 [&](bool ok, auto) { done += ok; });
    EXPECT_EQ(store->getString("doc"), big) << "visible before it landed";
    EXPECT_TRUE(store->containsKey("doc"));
    store->setPiecesInBackground("doc2", {std::make_shared<const std::string>(big)}, nullptr);
    ASSERT_TRUE(store->setString("doc2", big + "after"));
    EXPECT_EQ(store->getString("doc2"), big + "after");
    ASSERT_TRUE(testing::spinUntil([&] { return done == 1; }, 5000));
  }
  auto store = openSqlitePreferenceStore(dir.path());
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"doc", "doc2", "small"}));
  EXPECT_EQ(store->getString("doc"), big);
  EXPECT_EQ(store->getInt("doc"), std::nullopt);
  EXPECT_EQ(store->getString("doc2"), big + "after");
  ASSERT_TRUE(store->setString("doc", "small again"));
  EXPECT_EQ(openSqlitePreferenceStore(dir.path())->getString("doc"), "small again");
}

// A string read in pieces comes back byte for byte wherever it lives: in the
// database (a large value), in the cache (a small one), or in a background
// write that has not landed yet.
TEST(PreferenceStore, StringReadersServeEveryPlaceAValueLives) {
  TempDir dir;
  std::string big(300 * 1024, 'y');
  big.replace(70000, 3, std::string("\0\xe2\x82", 3));
  {
    auto store = openSqlitePreferenceStore(dir.path());
    store->setString("big", big);
    store->setString("small", "s");
    store->setInt("number", 1);
  }
  auto readAll = [](StringReader& reader, size_t piece) {
    std::string out;
    std::vector<char> buffer(piece);
    for (size_t n; (n = reader.read(buffer.data(), piece)) > 0;) out.append(buffer.data(), n);
    return out;
  };
  auto store = openSqlitePreferenceStore(dir.path());
  for (size_t piece : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
    auto reader = store->openStringReader("big");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), big.size());
    EXPECT_EQ(readAll(*reader, piece), big) << piece;
    EXPECT_FALSE(reader->failed());
  }
  EXPECT_EQ(readAll(*store->openStringReader("small"), 4), "s");
  EXPECT_EQ(store->openStringReader("number"), nullptr);
  EXPECT_EQ(store->openStringReader("missing"), nullptr);
  store->setPiecesInBackground("big", {std::make_shared<const std::string>(big + "later")}, nullptr);
  EXPECT_EQ(readAll(*store->openStringReader("big"), 4096), big + "later");
}

std::vector<std::string> documentFiles(const TempDir& dir) {
  std::vector<std::string> out;
  if (GDir* d = g_dir_open(dir.file("documents").c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) out.emplace_back(name);
    g_dir_close(d);
  }
  return out;
}

// A document given as pieces is its pieces' bytes joined, whether read
// before it landed (whole or in pieces that cross theirs) or after a
// reopening; a small one goes to its row; of a burst the last one stays.
TEST(PreferenceStore, DocumentsGivenAsPiecesLandAsTheirJoinedBytes) {
  TempDir dir;
  auto piecesOf = [](std::vector<std::string> texts) {
    StringPieces pieces;
    for (auto& text : texts) pieces.push_back(std::make_shared<const std::string>(std::move(text)));
    return pieces;
  };
  // One piece above the writer's gathering size, the rest below it.
  const std::string a(1200 * 1024, 'a'), b = std::string("\0\xc3\xa4", 3), c(90 * 1024, 'c');
  const std::string whole = a + b + c;
  auto readAll = [](StringReader& reader, size_t piece) {
    std::string out(piece, '\0'), all;
    for (size_t n; (n = reader.read(out.data(), piece)) > 0;) all.append(out.data(), n);
    return all;
  };
  {
    auto store = openSqlitePreferenceStore(dir.path());
    int landed = 0;
    store->setPiecesInBackground("doc", piecesOf({a, "", b, c}), [&](bool ok, auto) { landed += ok; });
    EXPECT_EQ(store->getString("doc"), whole) << "visible before it landed";
    for (size_t piece : {size_t{1}, size_t{1000}, size_t{1} << 20}) {
      auto reader = store->openStringReader("doc");
      ASSERT_TRUE(reader);
      EXPECT_EQ(reader->size(), whole.size());
      EXPECT_EQ(readAll(*reader, piece), whole) << piece;
    }
    store->setPiecesInBackground("small", piecesOf({"sm", "all"}), [&](bool ok, auto) { landed += ok; });
    EXPECT_EQ(store->getString("small"), "small");
    for (int i = 0; i < 3; ++i)
      store->setPiecesInBackground("burst", piecesOf({a, std::to_string(i), c}), nullptr);
    ASSERT_TRUE(testing::spinUntil([&] { return landed == 2; }, 5000));
  }
  auto store = openSqlitePreferenceStore(dir.path());
  EXPECT_EQ(store->getString("doc"), whole);
  EXPECT_EQ(store->getString("small"), "small");
  EXPECT_EQ(store->getString("burst"), a + "2" + c);
  EXPECT_EQ(documentFiles(dir).size(), 2u);
}

void writeAndLand(PreferenceStore& store, const std::string& key, const std::string& text) {
  bool saved = false, landed = false;
  store.setPiecesInBackground(key, {std::make_shared<const std::string>(text)}, [&](bool ok, auto) {
    saved = ok;
    landed = true;
  });
  ASSERT_TRUE(testing::spinUntil([&] { return landed; }, 5000));
  ASSERT_TRUE(saved);
}

// A document written in the background lives in a file beside the database;
// one stored in the database by an earlier version still reads until it is
// replaced, and a file no longer named by its key is deleted.
TEST(PreferenceStore, BackgroundDocumentsLiveInFilesAndEarlierRowsStillRead) {
  TempDir dir;
  const std::string old(100 * 1024, 'o'), first(120 * 1024, 'f'), second(90 * 1024, 's');
  openSqlitePreferenceStore(dir.path())->setString("doc", old);  // where earlier versions kept it
  {
    auto store = openSqlitePreferenceStore(dir.path());
    EXPECT_EQ(store->getString("doc"), old);
    writeAndLand(*store, "doc", first);
    EXPECT_EQ(documentFiles(dir).size(), 1u);
  }
  {
    auto store = openSqlitePreferenceStore(dir.path());
    EXPECT_EQ(store->keys(), std::vector<std::string>{"doc"});
    EXPECT_EQ(store->getString("doc"), first);
    auto reader = store->openStringReader("doc");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), first.size());
    writeAndLand(*store, "doc", second);
    EXPECT_TRUE(testing::spinUntil([&] { return documentFiles(dir).size() == 1; }, 5000))
        << "the replaced file stays";
    // A reader opened before the replacement still reads the old value whole.
    std::string read(first.size(), '\0');
    EXPECT_EQ(reader->read(read.data(), read.size()), first.size());
    EXPECT_EQ(read, first);
  }
  auto store = openSqlitePreferenceStore(dir.path());
  EXPECT_EQ(store->getString("doc"), second);
  ASSERT_TRUE(store->setString("doc", "small again"));
  EXPECT_TRUE(documentFiles(dir).empty());
  writeAndLand(*store, "doc", first);
  ASSERT_TRUE(store->remove("doc"));
  EXPECT_TRUE(documentFiles(dir).empty());
  EXPECT_FALSE(openSqlitePreferenceStore(dir.path())->containsKey("doc"));
}

// A later document may repeat ranges of an earlier one's file instead of
// holding them in memory: it reads and lands as its joined bytes, the file
// given back stays readable after the store deleted it, and a range the file
// cannot give fails the write without touching the stored value.
TEST(PreferenceStore, DocumentsBuiltFromAnEarlierFileLandAsTheirJoinedBytes) {
  TempDir dir;
  const std::string a(150 * 1024, 'a'), b = "middle", c(40 * 1024, 'c');
  auto store = openSqlitePreferenceStore(dir.path());
  auto land = [&](StringPieces pieces) {
    std::optional<bool> saved;
    std::shared_ptr<const StoredFile> file;
    store->setPiecesInBackground("doc", std::move(pieces), [&](bool ok, std::shared_ptr<const StoredFile> f) {
      saved = ok;
      file = std::move(f);
    });
    EXPECT_TRUE(testing::spinUntil([&] { return saved.has_value(); }, 5000));
    return std::make_pair(saved.value_or(false), file);
  };
  auto text = [](std::string s) { return StringPiece(std::make_shared<const std::string>(std::move(s))); };

  auto [savedFirst, first] = land({text(a), text(b), text(c)});
  ASSERT_TRUE(savedFirst);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), a.size() + b.size() + c.size());

  const std::string second = a + "X" + c;
  StringPieces reused{StringPiece::inFile(first, 0, a.size()), text("X"),
                      StringPiece::inFile(first, a.size() + b.size(), c.size())};
  store->setPiecesInBackground("doc", reused, nullptr);
  EXPECT_EQ(store->getString("doc"), second) << "read before it landed";
  auto [savedSecond, secondFile] = land(reused);
  ASSERT_TRUE(savedSecond);
  ASSERT_TRUE(testing::spinUntil([&] { return documentFiles(dir).size() == 1; }, 5000));
  std::string head(5, '\0');
  EXPECT_TRUE(first->read(0, head.data(), head.size())) << "the deleted file is still held";
  EXPECT_EQ(head, "aaaaa");
  EXPECT_EQ(openSqlitePreferenceStore(dir.path())->getString("doc"), second);

  auto [savedBad, none] = land({StringPiece::inFile(secondFile, 10, secondFile->size())});
  EXPECT_FALSE(savedBad) << "a range past the file's end";
  EXPECT_FALSE(none);
  EXPECT_EQ(documentFiles(dir).size(), 1u);
  EXPECT_EQ(openSqlitePreferenceStore(dir.path())->getString("doc"), second);

  auto [savedSmall, inRow] = land({text("<"), StringPiece::inFile(secondFile, a.size(), 1), text(">")});
  EXPECT_TRUE(savedSmall);
  EXPECT_FALSE(inRow) << "a small value goes to its row";
  EXPECT_EQ(openSqlitePreferenceStore(dir.path())->getString("doc"), "<X>");
}

// A crash can leave document files no row names. At the next start an old
// one goes; a young one may be another instance's write about to be named,
// so it stays, as do named files and files of other names.
TEST(PreferenceStore, UnnamedOldDocumentFilesGoAtTheNextStart) {
  TempDir dir;
  const std::string doc(100 * 1024, 'd');
  writeAndLand(*openSqlitePreferenceStore(dir.path()), "doc", doc);
  const std::vector<std::string> named = documentFiles(dir);
  ASSERT_EQ(named.size(), 1u);
  auto place = [&](const std::string& name, int ageSeconds) {
    const std::string path = dir.file("documents/" + name);
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) g_file_set_contents(path.c_str(), "x", 1, nullptr);
    const struct timespec at[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), at, 0), 0);
  };
  const std::string oldOrphan(32, 'a'), youngOrphan(32, 'b'), otherName = "keep.txt";
  place(oldOrphan, 2 * 3600);
  place(youngOrphan, 60);
  place(otherName, 2 * 3600);
  place(named[0], 2 * 3600);

  auto store = openSqlitePreferenceStore(dir.path());
  std::vector<std::string> left = documentFiles(dir);
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{named[0], youngOrphan, otherName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(store->getString("doc"), doc);
}

// A forked process must not make its parent's file names: writing a name
// the row already holds and then deleting the replaced one would delete the
// document itself.
TEST(PreferenceStore, AForkedWriterMakesOtherDocumentNames) {
  TempDir dir;
  const DocumentFiles files(dir.file("documents"));
  g_random_int();  // the parent's generator is in use before the fork
  int names[2];
  ASSERT_EQ(pipe(names), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::optional<std::string> name = files.write("child");
    _exit(name && write(names[1], name->data(), name->size()) == static_cast<ssize_t>(name->size()) ? 0 : 1);
  }
  close(names[1]);
  const std::optional<std::string> mine = files.write("parent");
  ASSERT_EQ(waitChild(child), 0);
  std::string theirs(64, '\0');
  const ssize_t n = read(names[0], theirs.data(), theirs.size());
  close(names[0]);
  ASSERT_GT(n, 0);
  theirs.resize(static_cast<size_t>(n));
  ASSERT_TRUE(mine);
  EXPECT_NE(*mine, theirs);
}

// A row naming a file that is missing or outside the folder reads as no
// value; nothing outside the folder is opened.
TEST(PreferenceStore, AFileRowThatNamesNoDocumentReadsAsNothing) {
  TempDir dir;
  openSqlitePreferenceStore(dir.path())->setString("other", "kept");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("preferences.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "INSERT INTO preferences VALUES ('outside', 'stringFile', '../preferences.sqlite3'),"
                     " ('missing', 'stringFile', '0123456789abcdef0123456789abcdef')",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  auto store = openSqlitePreferenceStore(dir.path());
  for (const char* key : {"outside", "missing"}) {
    EXPECT_EQ(store->getString(key), std::nullopt) << key;
    EXPECT_EQ(store->openStringReader(key), nullptr) << key;
  }
  EXPECT_EQ(store->getString("other"), "kept");
  writeAndLand(*store, "missing", std::string(70 * 1024, 'n'));
  EXPECT_EQ(openSqlitePreferenceStore(dir.path())->getString("missing"), std::string(70 * 1024, 'n'));
}

// Version `version` of round `round`: its numbers, then one letter repeated,
// so a torn write would mix two letters.
std::string versionDocument(int round, int version, size_t size) {
  std::string text = std::to_string(round) + ":" + std::to_string(version) + ":";
  text.resize(size, static_cast<char>('b' + version % 20));
  return text;
}

// kill -9 at any moment while documents are being written in the background,
// whole or as pieces: the stored document is one whole version, never older than the last one the
// writer reported saved, and other keys stay.
TEST(PreferenceStore, KillingABackgroundWriterNeverTearsTheDocument) {
  TempDir dir;
  const size_t kSize = 300 * 1024;
  {
    auto store = openSqlitePreferenceStore(dir.path());
    store->setString("velkanstrom.settings", "untouched");
    store->setString("velkanstrom.root", versionDocument(-1, 0, kSize));
  }
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    killWriterMidway(
        dir,
        [kSize, round, ackFd = acks[1]](PreferenceStore& store, int i) {
          auto value = std::make_shared<const std::string>(versionDocument(round, i, kSize));
          auto ack = [ackFd, i](bool saved) {
            if (saved && write(ackFd, &i, sizeof i) != sizeof i) _exit(1);
          };
          // Every other version split into several pieces.
          if (i % 2 == 0) {
            store.setPiecesInBackground("velkanstrom.root", {value}, [ack](bool saved, auto) { ack(saved); });
          } else {
            StringPieces pieces;
            for (size_t part = 0; part < 4; ++part)
              pieces.emplace_back(
                  std::make_shared<const std::string>(value->substr(kSize * part / 4, kSize / 4)));
            store.setPiecesInBackground("velkanstrom.root", std::move(pieces),
                                        [ack](bool saved, auto) { ack(saved); });
          }
          g_main_context_iteration(nullptr, FALSE);
        },
        static_cast<gulong>(1000 + round * 9000));  // a different moment each round
    close(acks[1]);
    int lastSaved = -1;
    for (int v = 0; read(acks[0], &v, sizeof v) == sizeof v;) lastSaved = std::max(lastSaved, v);
    close(acks[0]);

    auto store = openSqlitePreferenceStore(dir.path());
    EXPECT_EQ(store->getString("velkanstrom.settings"), "untouched");
    auto root = store->getString("velkanstrom.root");
    ASSERT_TRUE(root.has_value());
    int storedRound = -2, storedVersion = -1;
    ASSERT_EQ(std::sscanf(root->c_str(), "%d:%d:", &storedRound, &storedVersion), 2);
    EXPECT_EQ(*root, versionDocument(storedRound, storedVersion, kSize)) << "a mix of two versions";
    if (lastSaved >= 0) {
      EXPECT_EQ(storedRound, round);
      EXPECT_GE(storedVersion, lastSaved) << "a write reported saved was lost";
    }
  }
}

}  // namespace
}  // namespace tamlo::platform
