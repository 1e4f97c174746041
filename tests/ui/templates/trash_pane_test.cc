// The trash pane on the real list screen in a shell of this process: its
// rows, restore to the old place with the list's undo, deletion for good
// after the dialog, emptying with its undo and the commit after the offer,
// the keys, and the pane in each theme.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <map>
#include <string>
#include <vector>

#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "support/pointer_input.h"
#include "support/run_loop.h"
#include "support/team_list_shell.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "sync/outbox.h"
#include "templates/pending_purges.h"
#include "templates/template_service.h"
#include "templates/trash_pane_widget.h"
#include "tree/todo_tree_ops.h"
#include "widgets/app_shell.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/page_axis.h"

namespace tamlo::templates {
namespace {

using tamlo::testing::drain;

// Milliseconds, the unit of clock.nowMs().
constexpr int64_t kMinute = 60'000;

using tamlo::testing::findShown;
using tamlo::testing::shownNamed;

std::string labelIn(Gtk::Widget& in, const std::string& name) {
  auto* label = dynamic_cast<Gtk::Label*>(shownNamed(in, name));
  return label ? std::string(label->get_text()) : "<none>";
}

// The ids of the direct children only, in their order.
std::vector<std::string> childIds(const TodoNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back(c->id);
  return out;
}

class TrashPaneScreenTest : public tamlo::testing::TeamListShellTest {
 protected:
  void SetUp() override {
    TeamListShellTest::SetUp();
    // The base SetUp may have skipped the test. No widgets are built then.
    if (IsSkipped()) return;
    sender.setAccount("me");
    templates.load(std::nullopt);
    // Root holds Home (Milk, Bread), Work (Report) and Garden.
    root = makeEmptyRoot();
    home = TodoNode::make("home", "Home", true);
    home->children = {TodoNode::make("milk", "Milk", false), TodoNode::make("bread", "Bread", false)};
    work = TodoNode::make("work", "Work", true);
    work->themeIndex = 4;
    work->children = {TodoNode::make("report", "Report", false)};
    root->children = {home, work, TodoNode::make("garden", "Garden", true)};
    // The list leaves its place between Home and Garden; a task of Home went
    // earlier; a template sits in the template trash.
    moveToTrash(*root, home->children[1], clock.nowMs() - 2 * kMinute);
    moveToTrash(*root, work, clock.nowMs() - 30'000);
    // The template's entry holds its node, the template root's id as parent, index 0 and a time
    // three hours back. Newest first, the pane shows work, bread, tpl.
    templates.root()->trashBin.push_back({TodoNode::make("tpl", "Packing list", false), templates.root()->id,
                                          0, clock.nowMs() - 3 * 3'600'000});

    openShell(800, 700, root, [this] { ++saves; });
    TrashPaneWidget::Options options;
    options.onSaveTree = [this] { ++saves; };
    options.deletion = {[] { return std::optional<std::string>("me"); }, &purges};
    // The immediately invoked lambda sets host to the page that openShell just made, then returns
    // a copy of options to the widget.
    pane = Gtk::make_managed<TrashPaneWidget>(
        [&] {
          options.host = page;
          return options;
        }(),
        templates, deps());
    page->addSidePane(*pane);
    ASSERT_TRUE(showTrash());
  }

  bool showTrash() {
    std::optional<int> settled;
    // settled is a local, so the connection is cut before the function returns and the lambda
    // never runs after that.
    sigc::connection c = page->signalAxisSettled().connect([&settled](int p) { settled = p; });
    page->animateAxisTo(PageAxis::kTrash);
    // Waits up to 3000 ms for the axis to settle on the trash pane.
    const bool ok = tamlo::testing::spinUntil([&] { return settled == PageAxis::kTrash; }, 3000);
    c.disconnect();
    drain();
    return ok;
  }
  Gtk::Widget* row(const std::string& id) { return shownNamed(*pane, "tamlo-trash-row-" + id); }
  // Header icon buttons are tapped through their onTap option. Any other widget must be a
  // Gtk::Button, since the reference cast throws otherwise.
  void click(Gtk::Widget* in, const std::string& name) {
    Gtk::Widget* w = in ? shownNamed(*in, name) : nullptr;
    ASSERT_NE(w, nullptr) << name;
    if (auto* header = dynamic_cast<widgets::HeaderIconButton*>(w)) {
      header->options().onTap();
    } else {
      dynamic_cast<Gtk::Button&>(*w).clicked();
    }
    drain();
  }
  // Builds a synthetic key press on the pane's window, with the default seat's keyboard as device,
  // and sends it straight to the pane without going through focus.
  void key(guint keyval, GdkModifierType state = GdkModifierType(0)) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so one is taken here to balance it.
    e->key.window = GDK_WINDOW(g_object_ref(pane->get_window()->gobj()));
    e->key.keyval = keyval;
    e->key.state = state;
    e->key.send_event = TRUE;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(pane->gobj()), e);
    gdk_event_free(e);
    drain();
  }
  bool answerDialog(bool yes) {
    // Returns false if no dialog opens within 3000 ms. Otherwise it answers the dialog and drains.
    if (!tamlo::testing::spinUntil([&] { return shell->dialogOpen(); }, 3000)) return false;
    shell->answerDialog(yes);
    drain();
    return true;
  }
  // The ids in the pane's own order, which is newest first.
  std::vector<std::string> shownIds() {
    std::vector<std::string> out;
    for (const auto& e : pane->shownEntries()) out.push_back(e.item.node->id);
    return out;
  }

  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  TemplateService templates{*prefs, nullptr, clock};
  TodoNodePtr root, home, work;
  TrashPaneWidget* pane = nullptr;
  int saves = 0;
  std::vector<std::string> recorded;
  std::vector<std::vector<std::string>> purged;
  // The sender runs on the main loop, apart from the page's clock.
  platform::SystemClock senderClock;
  std::unique_ptr<sync::Outbox> outbox = sync::Outbox::inMemory();
  sync::OutboxSender sender{*outbox, senderClock};
  // The first callback records the ids of each batch of pending deletions in recorded. The second
  // stores each batch of purged ids in purged. The tests wait on these two lists to see what was
  // committed.
  PendingPurges purges{
      *outbox, sender, senderClock,
      [this](std::string, std::map<std::string, PendingDeletion> map) -> platform::Task<void> {
        for (const auto& [id, _] : map) recorded.push_back(id);
        co_return;
      },
      [this](std::string, std::vector<std::string> ids) -> platform::Task<void> {
        purged.push_back(std::move(ids));
        co_return;
      }};
};

TEST_F(TrashPaneScreenTest, RowsShowTitlesParentsAndAgesNewestFirst) {
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"work", "bread", "tpl"}));
  struct Case {
    std::string id, parent, date;
    bool templateTag;
  };
  // Work is top-level, so it has no parent label. It is 30 s old and shows as "Just now". Only the
  // template's row carries the template tag.
  for (const Case& c : {Case{"work", "<none>", "Just now", false}, Case{"bread", "Home", "2 min. ago", false},
                        Case{"tpl", "<none>", "3 h ago", true}}) {
    auto* r = row(c.id);
    ASSERT_NE(r, nullptr) << c.id;
    EXPECT_EQ(labelIn(*r, "tamlo-trash-row-parent"), c.parent) << c.id;
    EXPECT_EQ(labelIn(*r, "tamlo-trash-row-date"), c.date) << c.id;
    EXPECT_EQ(shownNamed(*r, "tamlo-trash-row-template") != nullptr, c.templateTag) << c.id;
  }
  EXPECT_EQ(labelIn(*pane, "tamlo-trash-title"), "TRASH");
  // The empty-all button shows while there are entries, and the empty-state note does not.
  EXPECT_NE(shownNamed(*pane, "tamlo-trash-empty-all"), nullptr);
  EXPECT_EQ(shownNamed(*pane, "tamlo-trash-empty"), nullptr);
  tamlo::testing::themeScreenshots(*window, "trash-pane",
                                   {theme::AppThemeMode::light, theme::AppThemeMode::dark});
}

TEST_F(TrashPaneScreenTest, RestoreReturnsAListToItsPlaceAndEscapeUndoesIt) {
  click(row("work"), "tamlo-trash-row-restore");
  // Work goes back between Home and Garden with its child Report.
  EXPECT_EQ(childIds(*root), (std::vector<std::string>{"home", "work", "garden"}));
  EXPECT_EQ(childIds(*work), std::vector<std::string>{"report"});
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"bread", "tpl"}));
  EXPECT_EQ(row("work"), nullptr);
  EXPECT_TRUE(shell->snackBars().isShowing());
  EXPECT_EQ(shell->snackBars().currentText(), "\"Work\" restored");
  EXPECT_GT(saves, 0);

  // The offer is the list's own: Escape on the pane runs it.
  key(GDK_KEY_Escape);
  // Escape on the pane runs the list's undo: Work goes back to the front of the trash and its row
  // returns. The pane stays fully revealed because the key was spent on the undo.
  EXPECT_EQ(childIds(*root), (std::vector<std::string>{"home", "garden"}));
  EXPECT_EQ(root->trashBin.front().node->id, "work");
  EXPECT_NE(row("work"), nullptr);
  EXPECT_EQ(page->revealOf(PageAxis::kTrash), 1.0);
}

TEST_F(TrashPaneScreenTest, DeleteForGoodAsksRecordsAndPurgesTheSubtree) {
  click(row("work"), "tamlo-trash-row-delete");
  // Declining the dialog changes nothing and records nothing.
  ASSERT_TRUE(answerDialog(false));
  EXPECT_NE(row("work"), nullptr);
  EXPECT_TRUE(recorded.empty());

  click(row("work"), "tamlo-trash-row-delete");
  ASSERT_TRUE(answerDialog(true));
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return row("work") == nullptr; }, 3000));
  // The deletion and the purge finish asynchronously, so each is waited for.
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !purged.empty(); }, 3000));
  EXPECT_EQ(recorded, std::vector<std::string>{"work"});
  ASSERT_EQ(purged.size(), 1u);
  // The purge covers the whole subtree, Work and its child Report. Only Bread's entry is left in
  // the list's trash.
  EXPECT_EQ(purged[0], (std::vector<std::string>{"work", "report"}));
  EXPECT_EQ(root->trashBin.size(), 1u);
}

// Right restores at once; left asks first and deletes for good only when
// confirmed; a short swipe does nothing. The row springs back either way.
TEST_F(TrashPaneScreenTest, SwipesRestoreRightAndAskBeforeDeletingLeft) {
  auto swipe = [&](const std::string& id, double fraction) {
    // Rows made anew are laid out with the next frame.
    ASSERT_TRUE(
        tamlo::testing::spinUntil([&] { return row(id) && row(id)->get_allocated_width() > 100; }, 3000))
        << id;
    Gtk::Widget* r = row(id);
    tamlo::testing::swipeAcross(*r, r->get_allocated_width() * fraction);
    drain();
  };
  // A tenth of the width is below the threshold: no restore and no dialog.
  swipe("work", 0.1);
  EXPECT_FALSE(shell->dialogOpen());
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"work", "bread", "tpl"}));

  swipe("work", 0.6);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return row("work") == nullptr; }, 3000));
  EXPECT_EQ(childIds(*root), (std::vector<std::string>{"home", "work", "garden"}));
  EXPECT_EQ(shell->snackBars().currentText(), "\"Work\" restored");

  swipe("bread", -0.6);
  ASSERT_TRUE(answerDialog(false));
  ASSERT_NE(row("bread"), nullptr);
  // After the declined dialog the row's child is back at its resting end margin of 36.
  EXPECT_EQ(dynamic_cast<Gtk::Bin&>(*row("bread")).get_child()->get_margin_end(), 36) << "back in place";
  EXPECT_TRUE(recorded.empty());
  swipe("bread", -0.6);
  ASSERT_TRUE(answerDialog(true));
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return row("bread") == nullptr; }, 3000));
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !recorded.empty(); }, 3000));
  EXPECT_EQ(recorded, std::vector<std::string>{"bread"});
}

TEST_F(TrashPaneScreenTest, EmptyingOffersUndoAndCommitsOnceTheOfferLapsed) {
  click(pane, "tamlo-trash-empty-all");
  ASSERT_TRUE(answerDialog(true));
  // Both trash bins are emptied at once: the list's and the templates'.
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_TRUE(templates.root()->trashBin.empty());
  EXPECT_NE(shownNamed(*pane, "tamlo-trash-empty"), nullptr);
  EXPECT_EQ(shownNamed(*pane, "tamlo-trash-empty-all"), nullptr);
  EXPECT_EQ(shell->snackBars().currentText(), "3 items deleted permanently");
  // The snack bar's action undoes the emptying, all three entries return and nothing has been
  // recorded yet.
  shell->snackBars().activateAction();
  drain();
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"work", "bread", "tpl"}));
  EXPECT_TRUE(recorded.empty());

  click(pane, "tamlo-trash-empty-all");
  ASSERT_TRUE(answerDialog(true));
  // Moving the clock past the undo window makes the emptying commit. Only the list's two ids,
  // bread then work, are recorded.
  clock.advance(TrashPaneState::kEmptyUndoWindowMs);
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !recorded.empty(); }, 3000));
  EXPECT_EQ(recorded, (std::vector<std::string>{"bread", "work"}));
  EXPECT_TRUE(root->trashBin.empty());
}

TEST_F(TrashPaneScreenTest, KeysSelectRestoreDeleteAndClose) {
  auto selected = [&](const std::string& id) {
    auto* r = row(id);
    return r && r->get_style_context()->has_class("tamlo-trash-selected");
  };
  // From no selection, the first Down selects the first entry. Down on the last entry stays there.
  key(GDK_KEY_Down);
  EXPECT_TRUE(selected("work"));
  key(GDK_KEY_Down);
  key(GDK_KEY_Down);
  key(GDK_KEY_Down);  // stays on the last
  EXPECT_TRUE(selected("tpl"));
  key(GDK_KEY_Up);
  EXPECT_TRUE(selected("bread"));
  EXPECT_FALSE(selected("tpl"));

  // F3 restores the selected Bread after Milk in Home and clears the selection.
  key(GDK_KEY_F3);
  EXPECT_EQ(childIds(*home), (std::vector<std::string>{"milk", "bread"}));
  EXPECT_FALSE(pane->selection().selectedId().has_value());

  // Down selects the first entry again, which is now work.
  key(GDK_KEY_Down);
  key(GDK_KEY_Delete);
  ASSERT_TRUE(answerDialog(true));
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return row("work") == nullptr; }, 3000));
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !recorded.empty(); }, 3000));
  EXPECT_EQ(recorded, std::vector<std::string>{"work"});

  // Escape runs the pending undo first (the restore of Bread), then closes.
  key(GDK_KEY_Escape);
  EXPECT_EQ(childIds(*home), std::vector<std::string>{"milk"});
  key(GDK_KEY_Escape);
  EXPECT_TRUE(tamlo::testing::spinUntil([&] { return page->revealOf(PageAxis::kList) == 1.0; }, 3000));
}

// A team the user only observes: its entries show a lock and no road to
// restore or delete them; emptying leaves them.
TEST_F(TrashPaneScreenTest, AnObservedTeamsEntriesShowALockAndStay) {
  // The user only observes the team "obs", and the template below is owned by it.
  teams.setTeams({models::Team{.id = "obs", .name = "Observers"}}, {{"obs", models::TeamRole::observer}});
  auto teamTpl = TodoNode::make("team-tpl", "Team checklist", false);
  teamTpl->applyOwner(std::string("obs"));
  // Inserted at the front with the current time, so it is the newest entry.
  templates.root()->trashBin.insert(templates.root()->trashBin.begin(),
                                    {teamTpl, templates.root()->id, 0, clock.nowMs()});
  pane->refresh();
  drain();
  auto* r = row("team-tpl");
  ASSERT_NE(r, nullptr);
  EXPECT_NE(shownNamed(*r, "tamlo-trash-row-lock"), nullptr);
  for (const char* name : {"tamlo-trash-row-restore", "tamlo-trash-row-delete"})
    EXPECT_EQ(shownNamed(*r, name), nullptr) << name;
  ASSERT_EQ(shownIds().front(), "team-tpl");
  // Down selects the locked entry. F3 and Delete then do nothing: no dialog, no snack bar, and the
  // entry stays.
  key(GDK_KEY_Down);
  key(GDK_KEY_F3);
  key(GDK_KEY_Delete);
  EXPECT_FALSE(shell->dialogOpen());
  EXPECT_FALSE(shell->snackBars().isShowing());
  EXPECT_EQ(templates.root()->trashBin.front().node->id, "team-tpl");
  tamlo::testing::themeScreenshots(*window, "trash-pane-observed",
                                   {theme::AppThemeMode::light, theme::AppThemeMode::dark});

  click(pane, "tamlo-trash-empty-all");
  ASSERT_TRUE(answerDialog(true));
  // The message counts the three deletable entries. The locked one stays and the empty-all button
  // hides.
  EXPECT_EQ(shell->snackBars().currentText(), "3 items deleted permanently");
  EXPECT_EQ(shownIds(), std::vector<std::string>{"team-tpl"});
  EXPECT_EQ(shownNamed(*pane, "tamlo-trash-empty-all"), nullptr) << "nothing left it may empty";
}

// Thousands of entries: only the rows in view are built; the keys bring the
// selected entry's row into view, and a long title with line breaks stays
// one row high.
TEST_F(TrashPaneScreenTest, ManyEntriesBuildOnlyTheRowsInView) {
  for (int i = 0; i < 3000; ++i) {
    std::string title = "Old task " + std::to_string(i);
    if (i == 2) title = std::string(2000, 'W') + "\nsecond line\nthird";
    // Each entry is a day old plus i ms, older than the three others, so all of them show after
    // those three.
    root->trashBin.push_back(
        {TodoNode::make("old" + std::to_string(i), title, false), "home", 0, clock.nowMs() - 86'400'000 - i});
  }
  pane->refresh();
  drain();
  ASSERT_EQ(pane->shownEntries().size(), 3003u);
  // Fewer than 40 of the 3003 rows are built.
  EXPECT_LT(pane->builtRowCount(), 40u);
  auto* tall = row("old2");
  ASSERT_NE(tall, nullptr);
  // The title with line breaks still gets exactly one row's height.
  EXPECT_EQ(tall->get_allocated_height(), TrashPaneWidget::kRowHeight);
  // The first Down selects index 0, so 60 presses reach index 59. After work, bread and tpl, that
  // is old56.
  for (int i = 0; i < 60; ++i) key(GDK_KEY_Down);
  ASSERT_NE(row("old56"), nullptr) << "the selected row came into view";
  EXPECT_TRUE(row("old56")->get_style_context()->has_class("tamlo-trash-selected"));
  tamlo::testing::themeScreenshots(*window, "trash-pane-selected",
                                   {theme::AppThemeMode::light, theme::AppThemeMode::dark});
  // Rows that left the view are destroyed, so the count of built rows stays under 40.
  EXPECT_EQ(row("work"), nullptr) << "rows that left the view are dropped";
  EXPECT_LT(pane->builtRowCount(), 40u);
  key(GDK_KEY_F3);
  // F3 puts old56 back at the front of Home, because its parent is "home" and its index is 0.
  EXPECT_EQ(childIds(*home).front(), "old56");
  EXPECT_EQ(pane->shownEntries().size(), 3002u);
}

}  // namespace
}  // namespace tamlo::templates
