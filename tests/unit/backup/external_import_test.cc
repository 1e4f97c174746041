/*
 * Checks the readers that turn outside files into trees of lists and tasks, and the upload that
 * stores them. parseFile picks a reader from the file name: text and markdown outlines, a
 * task-list JSON export, single note JSON files, and zip exports holding both. Each reader yields
 * ImportTrees, where a heading or a node with children is a list. ImportCounts walks the trees,
 * and upload sends them as rows in chunks placed after the user's existing top-level lists.
 */
#include "backup/external_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/run_loop.h"
#include "support/zip_fixture.h"

namespace tamlo::backup {
namespace {

using nlohmann::json;
using zipfix::makeZip;

// A tree as text: "L:" lists, "T:" tasks, "x" marks done; children in brackets.
std::string shape(const ImportTrees& nodes) {
  // Writes siblings comma-separated and recurses into children, so each expected string shows the
  // whole nesting.
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += ", ";
    out += std::string(n->isList ? "L:" : "T:") + n->text + (n->isDone ? " x" : "");
    if (!n->children.empty()) out += " [" + shape(n->children) + "]";
  }
  return out;
}

std::string fixture(const std::string& name) {
  // TAMLO_SOURCE_DIR gives the source tree; without it the path is relative to the working
  // directory, and a file that cannot be opened yields an empty string.
  const char* root = std::getenv("TAMLO_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/fixtures/import/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TextOutline, FollowsTheGrammar) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Milk\nBread\nEggs", "L:Imported [T:Milk, T:Bread, T:Eggs]"},
      {"# Work\n## Mails\n- [x] answer mail\n## Calls\n### Today\n# Home",
       "L:Work [L:Mails [T:answer mail x], L:Calls [L:Today]], L:Home"},
      {"####### seven\n#nospace", "L:Imported [T:####### seven, T:#nospace]"},
      {"  a\n\tb\n\tc", "L:a [T:b, T:c]"},
      {"1) Call\n2. Mail\n+ Pay\n[ ]", "L:Imported [T:Call, T:Mail, T:Pay, T:[ ]]"},
      {"Top\n  child\nalone", "L:Top [T:child], T:alone"},
      {"* [X] done item\r\n- [ ] open item\r\n\r\n   \n", "L:Imported [T:done item x, T:open item]"},
      {"#   \n# Real", "T:#, L:Real"},
      {"", ""},
      {"a\n    b\n  c\nd", "L:a [T:b, T:c], T:d"},
  };
  // A text with neither heading nor indentation is wrapped in one list named by the second
  // argument; otherwise loose lines stay at the top. One to six '#' plus a space and text make a
  // heading list, and other '#' lines stay tasks. An indented line goes under the line above,
  // which becomes a list. Bullets, numbers and checkboxes are stripped, [x] or [X] marks done, and
  // blank lines and CR go.
  for (const auto& c : cases) EXPECT_EQ(shape(parseTextOutline(c.text, "Imported")), c.expected) << c.text;
}

// A pasted picture address makes one very long line: every line form reads
// it whole, without the stack growing with its length.
TEST(TextOutline, ReadsAMegabyteLineInEveryForm) {
  const std::string picture = "data:image/png;base64," + std::string(1 << 20, 'A');
  const struct {
    const char* prefix;
    bool heading, done;
  } cases[] = {{"- ", false, false}, {"* [x] ", false, true}, {"12) ", false, false},
               {"## ", true, false}, {"[ ] ", false, false},  {"", false, false}};
  for (const auto& c : cases) {
    // With a heading form the picture line is the one top list and next is its child; otherwise
    // both lines land in the wrapper, picture first.
    const auto trees = parseTextOutline(c.prefix + picture + "\nnext", "Imported");
    ASSERT_EQ(trees.size(), 1u) << c.prefix;
    const TodoNodePtr& node = c.heading ? trees.front() : trees.front()->children.front();
    EXPECT_EQ(node->text, picture) << c.prefix;
    EXPECT_EQ(node->isList, c.heading) << c.prefix;
    EXPECT_EQ(node->isDone, c.done) << c.prefix;
  }
}

TEST(TextOutline, NamesTheWrapperAfterTheFile) {
  // Only the last extension is cut from the name; a name that is only an extension falls back to
  // Import.
  EXPECT_EQ(shape(parseFile("plan.2024.md", "one")), "L:plan.2024 [T:one]");
  EXPECT_EQ(shape(parseFile(".txt", "one")), "L:Import [T:one]");
  // Broken UTF-8 in a text file is replaced, never an error.
  EXPECT_EQ(parseFile("notes.txt", "ok \xff").front()->children.size(), 1u);
}

TEST(GoogleTasks, SortsNestsAndDropsWhatIsGone) {
  const auto trees = parseFile("tasks.json", fixture("tasks.json"));
  EXPECT_EQ(shape(trees),
            "L:Errands [L:Buy paint [T:White], T:Call mum x, T:Orphan], L:Google Tasks [T:Only]");
  const auto& paint = trees[0]->children[0];
  ASSERT_TRUE(paint->details);
  EXPECT_EQ(json::parse(std::string(*paint->details)), json::parse(R"([{"insert":"Matt finish\n"}])"));
  ASSERT_TRUE(trees[0]->children[1]->dueAt);
  EXPECT_EQ(*trees[0]->children[1]->dueAt, 1767268800000);  // 2026-01-01T12:00:00Z
  // A list with nothing importable left is dropped.
  EXPECT_EQ(trees.size(), 2u);
  EXPECT_THROW(parseFile("bad.json", R"({"kind":"tasks#x","items":[{"title":3,"items":[]}]})"),
               std::exception);
}

TEST(GoogleKeep, NotesBecomeTasksAndChecklistsLists) {
  const std::string longLine(100, 'a');
  const auto note = parseKeepNote({{"textContent", longLine + "\nsecond"}});
  ASSERT_TRUE(note);
  // A 100-character first line becomes a title of 77 characters plus an ellipsis, while details
  // keep the full text with a final newline.
  EXPECT_EQ(note->text, std::string(77, 'a') + "…");
  EXPECT_EQ(json::parse(std::string(*note->details))[0]["insert"], longLine + "\nsecond\n");
  // Trashed notes and notes with neither text nor title give no node.
  EXPECT_FALSE(parseKeepNote({{"textContent", "x"}, {"isTrashed", true}}));
  EXPECT_FALSE(parseKeepNote({{"textContent", "  "}, {"title", ""}}));
  const auto list = parseKeepNote(
      {{"title", ""}, {"listContent", {{{"text", "eggs"}, {"isChecked", true}}, {{"text", " "}}}}});
  // Blank checklist items are dropped, and an untitled checklist takes the fallback list name.
  EXPECT_EQ(shape({list}), "L:Google Keep [T:eggs x]");
}

TEST(Takeout, TasksFirstThenKeepNotesSkippingBadFiles) {
  const std::string zip = makeZip({
      {"Takeout/Keep/a.json", R"({"title":"First","textContent":"one"})"},
      {"Takeout/Keep/broken.JSON", "{nope"},
      {"Takeout/Tasks/Tasks.json", fixture("tasks.json")},
      {"Takeout/Keep/b.json", R"({"title":"Second","textContent":"two"})"},
      {"Takeout/readme.html", "<p>"},
  });
  // Task lists come before notes whatever their order in the zip; the unparsable JSON file and the
  // HTML file add nothing.
  EXPECT_EQ(shape(parseFile("takeout.zip", zip)),
            "L:Errands [L:Buy paint [T:White], T:Call mum x, T:Orphan], L:Google Tasks [T:Only], "
            "L:Google Keep [T:First, T:Second]");
  try {
    parseFile("x.zip", "not a zip");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ungültige ZIP-Datei: ", 0), 0u);
  }
}

TEST(Fixtures, EveryFormatReads) {
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {"keep_note.json", "L:Packing [T:Passport x, T:Charger]"},
      {"plan.md",
       "L:Work [L:Mails [T:answer mail x, T:file receipts], L:Calls [L:Today [T:Call the bank]]], "
       "L:Home [L:water plants [T:buy soil]]"},
      {"shopping.txt", "T:Milk, L:Bread [T:Wholegrain], T:Eggs"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(parseFile(c.file, fixture(c.file))), c.expected) << c.file;
  // A loose Keep text note gets the Keep list around it.
  EXPECT_EQ(shape(parseFile("n.json", R"({"title":"Idea","textContent":"x"})")), "L:Google Keep [T:Idea]");
}

TEST(Counts, WalkEveryDepth) {
  const auto trees = parseTextOutline("# A\n- b\n  - c\n# D", "x");
  const auto counts = ImportCounts::of(trees);
  EXPECT_EQ(counts.lists, 3);  // A, b (has a child), D
  EXPECT_EQ(counts.tasks, 1);
}

class RecordingBackend : public ExternalImportBackend {
 public:
  std::string user = "u1";
  std::optional<std::int64_t> highest;
  std::vector<platform::backend::Rows> chunks;
  std::string userId() override { return user; }
  platform::Task<std::string> deviceId() override { co_return "dev"; }
  platform::Task<std::optional<std::int64_t>> highestTopPosition(std::string) override { co_return highest; }
  platform::Task<void> upsertTodos(platform::backend::Rows rows) override {
    chunks.push_back(std::move(rows));
    co_return;
  }
};

TEST(Upload, PlacesTreesAfterExistingListsInChunks) {
  std::string text;
  for (int i = 0; i < 449; ++i) text += "task " + std::to_string(i) + "\n";
  RecordingBackend backend;
  backend.highest = 4;
  const auto trees = parseTextOutline(text, "Big");  // one list and 449 tasks: 450 nodes
  const auto counts = tamlo::testing::runSync(upload(backend, trees));
  EXPECT_EQ(counts.lists, 1);
  EXPECT_EQ(counts.tasks, 449);
  // 450 rows in chunks of at most 200: 200, 200 and 50.
  ASSERT_EQ(backend.chunks.size(), 3u);
  EXPECT_EQ(backend.chunks[0].size(), 200u);
  EXPECT_EQ(backend.chunks[1].size(), 200u);
  EXPECT_EQ(backend.chunks[2].size(), 50u);
  const auto& top = backend.chunks[0][0];
  EXPECT_EQ(top["parent_id"], "root");
  // The highest top position is 4, so the first new top list takes 5.
  EXPECT_EQ(top["sort_order"], 5);
  EXPECT_EQ(top["device_id"], "dev");
  EXPECT_EQ(backend.chunks[2][49]["parent_id"], top["id"]);
  // The last row is task 448 under the list, so positions among siblings start at 0.
  EXPECT_EQ(backend.chunks[2][49]["sort_order"], 448);

  // With no existing top list positions start at 0, and three headings take consecutive ones.
  for (const auto& [highest, first] : {std::pair{std::optional<std::int64_t>(4), 5}, {std::nullopt, 0}}) {
    RecordingBackend b;
    b.highest = highest;
    tamlo::testing::runSync(upload(b, parseTextOutline("# a\n# b\n# c", "x")));
    ASSERT_EQ(b.chunks.size(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.chunks[0][static_cast<std::size_t>(i)]["sort_order"], first + i);
  }
}

TEST(Upload, NeedsASignedInUserAndSendsNothingForNoTrees) {
  RecordingBackend backend;
  // No trees send no chunk.
  EXPECT_EQ(tamlo::testing::runSync(upload(backend, {})).lists, 0);
  EXPECT_TRUE(backend.chunks.empty());
  backend.user.clear();
  try {
    tamlo::testing::runSync(upload(backend, parseTextOutline("a", "x")));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Nicht eingeloggt");
  }
}

}  // namespace
}  // namespace tamlo::backup
