// The detail page in process, inside the app shell: notes typed into the
// editors reach the task only through save, leaving asks while dirty, an
// observer sees no notes, and a replaced tree rebinds the page or closes it.
#include "detail/detail_page.h"

#include <gtest/gtest.h>

#include <gtkmm.h>

#include "platform/preference_store.h"
#include "richtext/delta.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "widgets/app_shell.h"

namespace tamlo::detail {
namespace {

class TreeSource : public ChangeNotifier {
 public:
  void replace(TodoNodePtr root) {
    this->root = std::move(root);
    notifyListeners();
  }
  TodoNodePtr root;
};

class DetailPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    teams.setTeams({models::Team{.id = "obs"}}, {{"obs", models::TeamRole::observer}});
    window = std::make_unique<Gtk::Window>();
    shell = Gtk::make_managed<widgets::AppShell>(clock);
    window->add(*shell);
    shell->navigator().push(Gtk::make_managed<Gtk::Label>("list"));
    window->set_default_size(800, 600);
    window->show_all();
    tree.root = makeEmptyRoot();
  }
  void TearDown() override { window.reset(); }

  DetailPage* open(TodoNodePtr task, bool multi = true) {
    tree.root->children.push_back(task);
    DetailOptions o;
    o.node = std::move(task);
    o.multiNotes = multi;
    o.onChanged = [this] { ++changes; };
    DetailDependencies deps{teams,   clock, [] { return std::optional(NoteUser{"me", "me@example.org"}); },
                            avatars, tree,  [this] { return tree.root; },
                            {}};
    auto* page = Gtk::make_managed<DetailPage>(std::move(o), std::move(deps));
    shell->navigator().push(page);
    testing::drainMainContext();
    return page;
  }
  void type(DetailPage& page, size_t note, const std::string& text) {
    page.editor(note)->get_buffer()->insert_interactive_at_cursor(text);
  }

  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  platform::FakeClock clock;
  NoAvatarSource avatars;
  TreeSource tree;
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
  int changes = 0;
};

TEST_F(DetailPageTest, NotesReachTheTaskOnSave) {
  auto task = TodoNode::make("t", "Task", false);
  auto* page = open(task);
  ASSERT_EQ(page->editorCount(), 1u);
  page->editor(0)->toggleInline("bold");
  type(*page, 0, "first");
  EXPECT_EQ(task->notes.size(), 1u);  // the open draft, still empty until the save
  EXPECT_EQ(task->notes[0].content, "");
  page->addNote();
  ASSERT_EQ(page->editorCount(), 2u);
  EXPECT_TRUE(page->editor(1)->readOnly());
  type(*page, 0, "second");
  page->editor(0)->toggleLineFormat("list", "unchecked");
  page->save();
  EXPECT_TRUE(page->closed());
  EXPECT_EQ(shell->navigator().depth(), 1u);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(task->notes.size(), 2u);
  EXPECT_TRUE(task->notes[0].isDraft());
  EXPECT_EQ(task->notes[1].authorName, "me@example.org");
  EXPECT_EQ(task->details, task->notes[0].content);
  const auto sealed = richtext::readContent(task->notes[1].content);
  EXPECT_EQ(sealed.lines[0].segments[0].attributes, nlohmann::json({{"bold", true}}));
  const auto draft = richtext::readContent(task->notes[0].content);
  EXPECT_EQ(draft.lines[0].blockAttributes, nlohmann::json({{"list", "unchecked"}}));
}

TEST_F(DetailPageTest, LeavingAsksWhileDirty) {
  auto task = TodoNode::make("t", "Task", false, {.details = std::string(R"([{"insert":"kept\n"}])")});
  auto* clean = open(TodoNode::make("u", "Clean", false), false);
  clean->requestLeave();
  EXPECT_TRUE(clean->closed());  // nothing changed: no question

  auto* page = open(task, false);
  type(*page, 0, "more ");
  page->requestLeave();
  ASSERT_TRUE(page->leaveDialogOpen());
  page->answerLeave(std::nullopt);  // dismissed: stays
  EXPECT_FALSE(page->closed());
  page->requestLeave();
  page->answerLeave(false);  // discard
  EXPECT_TRUE(page->closed());
  EXPECT_EQ(task->details, R"([{"insert":"kept\n"}])");
  EXPECT_EQ(changes, 0);
}

TEST_F(DetailPageTest, AnObserverSeesNoNotesAndChangesNothing) {
  NoteEntry other;
  other.id = "d";
  other.content = R"([{"insert":"theirs\n"}])";
  other.authorId = "someone";
  auto task =
      TodoNode::make("t", "Team task", false, {.ownerTeamId = std::string("obs"), .notes = {other, other}});
  const auto before = task->notes;
  auto* page = open(task);
  EXPECT_EQ(page->editorCount(), 0u);
  page->save();
  EXPECT_EQ(task->notes, before);
}

TEST_F(DetailPageTest, AReplacedTreeRebindsByIdOrCloses) {
  auto task = TodoNode::make("t", "Task", false);
  auto* page = open(task, false);
  type(*page, 0, "typed before the pull");

  auto pulled = makeEmptyRoot();
  auto fresh = TodoNode::make("t", "Task", false);
  pulled->children.push_back(fresh);
  tree.replace(pulled);
  EXPECT_FALSE(page->closed());
  page->save();
  ASSERT_TRUE(fresh->details);
  EXPECT_NE(fresh->details->find("typed before the pull"), std::string::npos);
  EXPECT_FALSE(task->details);

  auto* other = open(TodoNode::make("x", "Gone soon", false), false);
  tree.replace(makeEmptyRoot());
  EXPECT_TRUE(other->closed());
}

}  // namespace
}  // namespace tamlo::detail
