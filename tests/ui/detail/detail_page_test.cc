// The detail page in process, inside the app shell: notes typed into the
// editors reach the task only through save, leaving asks while dirty, an
// observer sees no notes, and a replaced tree rebinds the page or, when the
// task was deleted elsewhere, keeps it with an offer to restore.
#include "detail/detail_page.h"

#include <gtest/gtest.h>

#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "l10n/app_texts.h"
#include "pickers/due_row_toggle_widget.h"
#include "pickers/month_calendar_widget.h"
#include "platform/preference_store.h"
#include "richtext/delta.h"
#include "settings/settings_service.h"
#include "support/gtk_ready.h"
#include "support/pointer_input.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "tree/recurrence.h"
#include "ui/support/shell_window.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"
#include "widgets/page_chrome.h"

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

void pressOn(Gtk::Widget& w, GdkWindow* where, GdkEventType type);

class DetailPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    teams.setTeams({models::Team{.id = "obs"}}, {{"obs", models::TeamRole::observer}});
    window = std::make_unique<Gtk::Window>();
    shell = &testing::showShell(*window, clock, {800, 600}, "list");
    tree.root = makeEmptyRoot();
  }
  void TearDown() override { window.reset(); }

  DetailPage* open(TodoNodePtr task, bool multi = true) {
    DetailOptions o;
    o.multiNotes = multi;
    return open(std::move(task), std::move(o));
  }
  DetailPage* open(TodoNodePtr task, DetailOptions o, attachments::DetailMedia* media = nullptr) {
    tree.root->children.push_back(task);
    o.node = std::move(task);
    o.onChanged = [this] { ++changes; };
    DetailDependencies deps{teams,   clock, [] { return std::optional(NoteUser{"me", "me@example.org"}); },
                            avatars, tree,  [this] { return tree.root; },
                            {},      media};
    auto* page = Gtk::make_managed<DetailPage>(std::move(o), std::move(deps));
    shell->navigator().push(page);
    testing::drainMainContext();
    return page;
  }
  // A tap on the due row's label, as the user opens the picker.
  bool openDuePicker(DetailPage& page) {
    auto* label = testing::findNamed(page, "tamlo-detail-due-label");
    if (!label) return false;
    auto* tap = label->get_parent()->get_parent();
    pressOn(*tap, tap->get_window()->gobj(), GDK_BUTTON_RELEASE);
    return shell->sheetOpen();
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

// Escape pressed on the window, wherever its keyboard focus is.
void pressEscape(Gtk::Window& window) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  e->key.keyval = GDK_KEY_Escape;
  e->key.send_event = TRUE;
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window.gobj()), e);
  gdk_event_free(e);
  testing::drainMainContext();
}

// A sheet that closed took the focus with it: Escape still asks before the
// typed note is lost, and with a sheet open it closes only the sheet.
TEST_F(DetailPageTest, EscapeAsksWhereverTheFocusLanded) {
  auto task = TodoNode::make("t", "Task", false);
  auto* page = open(task, false);
  type(*page, 0, "typed note");
  auto* field = Gtk::make_managed<Gtk::Entry>();
  shell->showSheet(field);
  field->grab_focus();
  pressEscape(*window);
  EXPECT_FALSE(shell->sheetOpen());
  EXPECT_FALSE(page->leaveDialogOpen());

  page->editor(0)->grab_focus();
  shell->showSheet(Gtk::make_managed<Gtk::Label>("sheet"));
  pressEscape(*window);  // the focus is still in the note behind the sheet
  EXPECT_FALSE(shell->sheetOpen());
  EXPECT_FALSE(page->leaveDialogOpen());

  window->unset_focus();
  pressEscape(*window);
  EXPECT_FALSE(page->closed());
  ASSERT_TRUE(page->leaveDialogOpen());
  pressEscape(*window);  // dismisses the question
  EXPECT_FALSE(page->leaveDialogOpen());
  EXPECT_FALSE(page->closed());
  EXPECT_EQ(shell->navigator().depth(), 2u);
}

// A button press or release on one GdkWindow of w, as the main loop delivers it.
void pressOn(Gtk::Widget& w, GdkWindow* where, GdkEventType type) {
  GdkEvent* e = gdk_event_new(type);
  e->button.window = GDK_WINDOW(g_object_ref(where));
  e->button.button = 1;
  e->button.x = 10;
  e->button.y = 10;
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(w.gobj(), e);
  gdk_event_free(e);
  testing::drainMainContext();
}

// A click on a day of the due picker picks the day; only Save closes the
// sheet. Keys move a cursor that Enter takes; Save takes what was picked.
TEST_F(DetailPageTest, TheDuePickerTakesADayByClickOrByKeys) {
  struct Case {
    const char* how;
    std::vector<guint> keys;  // none: a click on the 14th
    int expected;             // yyyymmdd
  };
  for (const Case& c :
       {Case{"click", {}, 20270314},
        Case{"keys", {GDK_KEY_Page_Down, GDK_KEY_End, GDK_KEY_Left, GDK_KEY_Down, GDK_KEY_Return}, 20270506},
        Case{"home, up and a year back",
             {GDK_KEY_Home, GDK_KEY_Up, GDK_KEY_Page_Up, GDK_KEY_Return},
             20270122},
        Case{"moved but not taken", {GDK_KEY_Right, GDK_KEY_Right}, 20270301}}) {
    SCOPED_TRACE(c.how);
    auto task = TodoNode::make("t", "Due", false);
    task->dueAt = LocalDateTime::of(2027, 3, 1, 9, 0).epochMs();
    auto* page = open(task, false);
    ASSERT_TRUE(openDuePicker(*page));
    auto* calendar =
        dynamic_cast<pickers::MonthCalendar*>(testing::findNamed(*window, "tamlo-detail-due-calendar"));
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(window->get_focus(), calendar) << "keys reach the grid at once";
    if (c.keys.empty()) {
      auto* day = dynamic_cast<Gtk::Button*>(testing::findNamed(*calendar, "tamlo-due-day-14"));
      ASSERT_NE(day, nullptr);
      day->clicked();
    }
    for (guint key : c.keys) testing::keyAtWindow(*window, key, 0);
    testing::drainMainContext();
    EXPECT_TRUE(shell->sheetOpen());
    EXPECT_EQ(task->dueAt, LocalDateTime::of(2027, 3, 1, 9, 0).epochMs()) << "nothing is taken before Save";
    auto* save = dynamic_cast<Gtk::Button*>(testing::findNamed(*window, "tamlo-detail-due-ok"));
    ASSERT_NE(save, nullptr);
    save->clicked();
    EXPECT_FALSE(shell->sheetOpen());
    const auto due = LocalDateTime::fromEpochMs(*task->dueAt);
    EXPECT_EQ(due.year() * 10000 + due.month() * 100 + due.day(), c.expected);
    EXPECT_EQ(due.hour(), 9);
  }
}

// The grid speaks the app's language, whatever the process locale says:
// month names, weekday names and the week's first day.
TEST_F(DetailPageTest, TheDuePickerNamesMonthsAndWeekdaysInTheAppsLanguage) {
  struct Case {
    const char* language;
    const char* title;
    const char* firstWeekday;
  };
  for (const Case& c : {Case{"de", "Dezember 2026", "Mo"}, Case{"en", "December 2026", "Sun"}}) {
    SCOPED_TRACE(c.language);
    ui::setTextsLocale(c.language);
    auto task = TodoNode::make("t", "Due", false);
    task->dueAt = LocalDateTime::of(2026, 12, 16, 9, 0).epochMs();
    auto* page = open(task, false);
    ASSERT_TRUE(openDuePicker(*page));
    auto label = [&](const char* name) {
      auto* l = dynamic_cast<Gtk::Label*>(testing::findNamed(*window, name));
      return l ? std::string(l->get_text()) : std::string("(none)");
    };
    EXPECT_EQ(label("tamlo-due-month-title"), c.title);
    EXPECT_EQ(label("tamlo-due-weekday-0"), c.firstWeekday);
    const char* dir = std::getenv("TAMLO_TEST_BINARY_DIR");
    std::filesystem::create_directories(std::string(dir ? dir : ".") + "/screenshots");
    testing::drawWindow(*window)->write_to_png(std::string(dir ? dir : ".") + "/screenshots/due-picker-" +
                                               c.language + ".png");
    shell->closeSheet();
  }
  ui::setTextsLocale("de");
}

// The due picker: two-digit times from the first look on, a Save that is
// visibly off for days outside 2020 to 2035, and a dark sheet in a light
// theme that leaves the shell's sheet frame as it was.
TEST_F(DetailPageTest, TheDuePickerPadsTimesRefusesFarDaysAndIsDark) {
  auto task = TodoNode::make("t", "Due", false);
  task->dueAt = LocalDateTime::of(2026, 5, 4, 7, 5).epochMs();
  auto* page = open(task, false);
  ASSERT_TRUE(openDuePicker(*page));
  auto spin = [&](const char* name) {
    return dynamic_cast<Gtk::SpinButton*>(testing::findNamed(*window, name));
  };
  ASSERT_NE(spin("tamlo-detail-due-hour"), nullptr);
  EXPECT_EQ(spin("tamlo-detail-due-hour")->get_text(), "07");
  EXPECT_EQ(spin("tamlo-detail-due-minute")->get_text(), "05");
  auto* calendar =
      dynamic_cast<pickers::MonthCalendar*>(testing::findNamed(*window, "tamlo-detail-due-calendar"));
  auto* save = dynamic_cast<Gtk::Button*>(testing::findNamed(*window, "tamlo-detail-due-ok"));
  ASSERT_TRUE(calendar && save);
  EXPECT_TRUE(save->get_sensitive());
  const auto bg = calendar->get_style_context()->get_background_color();
  EXPECT_LT(bg.get_red() + bg.get_green() + bg.get_blue(), 1.0) << "the picker is dark";
  struct Case {
    int year, month, day;
    bool offered;
  };
  for (const Case& c : {Case{2031, 7, 9, true}, Case{2020, 1, 1, true}, Case{2035, 1, 1, true},
                        Case{2019, 12, 31, false}, Case{2035, 1, 2, false}}) {
    calendar->select({c.year, c.month, c.day});
    EXPECT_EQ(save->get_sensitive(), c.offered) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(save->get_opacity() == 1.0, c.offered) << c.year << "-" << c.month << "-" << c.day;
  }
  save->clicked();
  EXPECT_TRUE(shell->sheetOpen()) << "a far day is not taken";
  Gtk::Widget* frame = calendar->get_parent()->get_parent();
  const auto darkFrame = frame->get_style_context()->get_background_color();
  EXPECT_EQ(darkFrame.to_string(), bg.to_string()) << "the frame around it too";
  shell->closeSheet();
  EXPECT_NE(frame->get_style_context()->get_background_color().to_string(), darkFrame.to_string());
}

// An empty clipboard is told in the page's own dark grey snack bar, in
// every theme.
TEST_F(DetailPageTest, AnEmptyClipboardIsToldOnDarkGrey) {
  // The app's look in the light theme, whose own snack bars are white.
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  settings.setThemeMode(theme::AppThemeMode::light);
  theme::ThemeState themeState{settings};
  theme::ThemeProvider look{themeState, settings};
  ui::installAppLook(look);
  Gtk::Clipboard::get()->clear();
  auto* page = open(TodoNode::make("t", "Paste", false), false);
  page->pasteImageFromClipboard();
  ASSERT_TRUE(testing::spinUntil([&] { return shell->snackBars().isShowing(); }, 3000));
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().noImageInClipboard());
  auto* bar = testing::findNamed(*shell, "tamlo-snackbar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->get_style_context()->get_background_color().to_string(), "rgb(51,51,51)");
  auto* text = testing::findFirst<Gtk::Label>(*bar);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->get_style_context()->get_color().to_string(), "rgb(255,255,255)");
}

// Another device sealed the note this page was typing into: both texts stay,
// and the user hears why the note grew.
TEST_F(DetailPageTest, AnEditMeetingANewerNoteIsKeptAndSaidSo) {
  NoteEntry draft;
  draft.id = "d";
  draft.content = R"([{"insert":"start\n"}])";
  auto* page = open(TodoNode::make("t", "Task", false, {.details = draft.content, .notes = {draft}}));
  type(*page, 0, "typed here");
  NoteEntry sealed = draft;
  sealed.content = R"([{"insert":"sealed elsewhere\n"}])";
  sealed.sealedAt = 7;
  sealed.authorId = "me";
  NoteEntry fresh;
  fresh.id = "e";
  auto pulled = makeEmptyRoot();
  pulled->children.push_back(TodoNode::make("t", "Task", false, {.notes = {fresh, sealed}}));
  tree.replace(pulled);
  ASSERT_TRUE(testing::spinUntil([&] { return shell->snackBars().isShowing(); }, 3000));
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().noteChangedElsewhereKept());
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

TEST_F(DetailPageTest, AReplacedTreeRebindsById) {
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
}

// Deleted on another device while the user types: the page stays with the
// text and a notice; Restore puts the task back with it. Save on such a page
// restores too; and a task that is back (restored elsewhere) drops the notice.
TEST_F(DetailPageTest, ATaskDeletedElsewhereKeepsThePageAndRestoresWithTheText) {
  for (const bool bySave : {false, true}) {
    SCOPED_TRACE(bySave ? "save" : "restore button");
    tree.root = makeEmptyRoot();
    auto task = TodoNode::make("t", "Task", false);
    auto* page = open(task, false);
    type(*page, 0, "typed while it went");
    changes = 0;
    auto pulled = makeEmptyRoot();
    pulled->trashBin.push_back(TrashedItem{TodoNode::make("t", "Task", false), pulled->id, 0, 1});
    tree.replace(pulled);
    EXPECT_FALSE(page->closed());
    EXPECT_TRUE(page->deletedNoticeShown());
    auto* text = dynamic_cast<Gtk::Label*>(testing::findNamed(*page, "tamlo-detail-deleted-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->get_text(), ui::texts().detailDeletedElsewhere());
    EXPECT_NE(page->editor(0)->content().find("typed while it went"), std::string::npos);
    if (bySave) {
      page->save();
      EXPECT_TRUE(page->closed());
    } else {
      dynamic_cast<Gtk::Button*>(testing::findNamed(*page, "tamlo-detail-restore"))->clicked();
      EXPECT_FALSE(page->closed());
      EXPECT_FALSE(page->deletedNoticeShown());
    }
    ASSERT_EQ(pulled->children.size(), 1u);
    EXPECT_EQ(pulled->children[0], task);
    ASSERT_TRUE(task->details);
    EXPECT_NE(task->details->find("typed while it went"), std::string::npos);
    EXPECT_TRUE(pulled->trashBin.empty());
    EXPECT_EQ(changes, 1);
    if (!bySave) page->save();
  }

  auto* back = open(TodoNode::make("x", "Comes back", false), false);
  const auto node = tree.root->children.back();
  tree.replace(makeEmptyRoot());
  ASSERT_TRUE(back->deletedNoticeShown());
  auto restoredElsewhere = makeEmptyRoot();
  restoredElsewhere->children.push_back(node);
  tree.replace(restoredElsewhere);
  EXPECT_FALSE(back->deletedNoticeShown());
}

// Made an observer while typing a note: the page locks at once (no editors,
// no toolbar), the note is offered for copying, and leaving writes nothing.
TEST_F(DetailPageTest, LosingTheRightToEditLocksAtOnceAndOffersTheTypedNote) {
  teams.setTeams({models::Team{.id = "obs"}, models::Team{.id = "mem"}},
                 {{"obs", models::TeamRole::observer}, {"mem", models::TeamRole::member}});
  auto task = TodoNode::make("t", "Team task", false, {.ownerTeamId = std::string("mem")});
  auto* page = open(task);
  ASSERT_EQ(page->editorCount(), 1u);
  type(*page, 0, "half a thought");
  teams.setTeams({models::Team{.id = "obs"}, models::Team{.id = "mem"}},
                 {{"obs", models::TeamRole::observer}, {"mem", models::TeamRole::observer}});
  testing::drainMainContext();
  EXPECT_EQ(page->editorCount(), 0u);
  EXPECT_TRUE(page->lockNoticeShown());
  EXPECT_NE(testing::findNamed(*page, "tamlo-detail-observer"), nullptr);
  auto* toolbar = testing::findNamed(*page, "tamlo-detail-toolbar");
  EXPECT_TRUE(!toolbar || !toolbar->get_visible());
  dynamic_cast<Gtk::Button*>(testing::findNamed(*page, "tamlo-detail-copy-note"))->clicked();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "half a thought");
  changes = 0;
  page->requestLeave();
  EXPECT_TRUE(page->closed());
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(task->details);
}

// Removed from the team: the page locks, and the pull that takes the team's
// rows away offers no restore. A typed note keeps the page open to be
// copied; with nothing typed the page goes with the task.
TEST_F(DetailPageTest, ATaskThatLeavesWithTheTeamIsNotOfferedBack) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "a note typed" : "nothing typed");
    tree.root = makeEmptyRoot();
    teams.setTeams({models::Team{.id = "mem"}}, {{"mem", models::TeamRole::member}});
    auto task = TodoNode::make("t", "Team task", false, {.ownerTeamId = std::string("mem")});
    auto* page = open(task);
    if (typed) type(*page, 0, "half a thought");
    teams.setTeams({}, {});
    testing::drainMainContext();
    EXPECT_EQ(page->editorCount(), 0u);
    tree.replace(makeEmptyRoot());
    testing::drainMainContext();
    EXPECT_FALSE(page->deletedNoticeShown());
    EXPECT_EQ(page->closed(), !typed);
    EXPECT_EQ(page->lockNoticeShown(), typed);
    if (typed) page->requestLeave();
    EXPECT_TRUE(page->closed());
    EXPECT_TRUE(tree.root->children.empty()) << "nothing brought back";
  }
}

// A title changed on another device shows at once; a rename being typed on
// this page keeps its text.
TEST_F(DetailPageTest, ATitleChangedElsewhereShowsAtOnceButNotOverATypedRename) {
  auto task = TodoNode::make("t", "Task", false);
  auto* page = open(task, false);
  auto* title = dynamic_cast<Gtk::Label*>(testing::findNamed(*page, "tamlo-detail-title"));
  ASSERT_NE(title, nullptr);
  task->text = "Renamed on A";
  tree.replace(tree.root);  // a delta applied in place
  EXPECT_EQ(title->get_text(), "Renamed on A");

  page->startRename();
  auto* entry = dynamic_cast<Gtk::Entry*>(testing::findNamed(*page, "tamlo-detail-title-entry"));
  ASSERT_NE(entry, nullptr);
  entry->set_text("Mine");
  task->text = "Renamed again on A";
  tree.replace(tree.root);
  EXPECT_EQ(entry->get_text(), "Mine");
  page->commitRename();
  EXPECT_EQ(task->text, "Mine");
  EXPECT_EQ(title->get_text(), "Mine");
}

class NoPicker : public attachments::FilePicker {
 public:
  platform::Task<std::optional<std::string>> pickOpen(std::string, std::vector<std::string>) override {
    co_return std::nullopt;
  }
  platform::Task<std::optional<std::string>> pickSave(std::string, std::string) override {
    co_return std::nullopt;
  }
};

// Everything the header and the toolbar can show: all actions, a sealed
// note, the picture buttons.
DetailOptions everyAction() {
  DetailOptions o;
  o.multiNotes = true;
  o.isSharedContext = true;
  o.canTrackTime = true;
  o.canUseRecurrence = true;
  o.inheritedBillableValue = false;
  for (auto* action : {&o.onToggleFavorite, &o.onStartTimer, &o.onStopTimer, &o.onShowMailAddress, &o.onMove,
                       &o.onToggleDone, &o.onDelete})
    *action = [] {};
  return o;
}

TodoNodePtr taskWithNotes(int sealed) {
  std::vector<NoteEntry> notes(1);
  notes[0].id = "draft";
  for (int i = 0; i < sealed; ++i) {
    NoteEntry note;
    note.id = "n" + std::to_string(i);
    note.content = R"([{"insert":"line one\nline two\nline three\n"}])";
    note.sealedAt = 1'700'000'000'000 + i;
    note.authorName = "me@example.org";
    notes.push_back(note);
  }
  const std::string title =
      "A title long enough to wrap over several lines when the page is narrow, "
      "as titles pasted from mails are";
  return TodoNode::make("t", title, false, {.dueAt = int64_t{1'700'000'000'000}, .notes = notes});
}

// While the title is renamed, a drag selects text in the field: it must not
// swipe the task done or into the trash. Ending the rename restores them.
TEST_F(DetailPageTest, RenamingTheTitleHoldsTheSwipes) {
  auto task = TodoNode::make("t", "Title", false);
  auto* page = open(task, everyAction());
  auto* swipe = dynamic_cast<widgets::SwipeTitle*>(testing::findNamed(*page, "tamlo-swipe-title"));
  ASSERT_NE(swipe, nullptr);
  EXPECT_TRUE(swipe->leftAllowed() && swipe->rightAllowed());
  page->startRename();
  EXPECT_FALSE(swipe->leftAllowed());
  EXPECT_FALSE(swipe->rightAllowed());
  EXPECT_EQ(swipe->outcomeFor(-100000), 0);
  auto* field = dynamic_cast<Gtk::Entry*>(testing::findNamed(*page, "tamlo-detail-title-entry"));
  ASSERT_NE(field, nullptr);
  field->set_text("  Renamed  ");
  page->commitRename();
  EXPECT_EQ(task->text, "Renamed");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(swipe->leftAllowed() && swipe->rightAllowed());
}

// ↑ and ↓ in the title field stay in it: the toolkit would end the rename
// by moving the keyboard to nowhere, and the next letters would be lost.
TEST_F(DetailPageTest, VerticalArrowsStayInTheTitleField) {
  auto task = TodoNode::make("t", "Title", false);
  auto* page = open(task, everyAction());
  page->startRename();
  auto* field = dynamic_cast<Gtk::Entry*>(testing::findNamed(*page, "tamlo-detail-title-entry"));
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(testing::spinUntil([&] { return field->is_focus(); }, 3000));
  for (guint key : {GDK_KEY_Down, GDK_KEY_Up}) {
    const guint16 code = key == GDK_KEY_Down ? 116 : 111;
    testing::keyAtWindow(*window, key, code);
    testing::keyAtWindow(*window, key, code, false);
    testing::drain();
    EXPECT_TRUE(field->is_focus());
  }
  EXPECT_TRUE(field->get_mapped()) << "the rename goes on";
}

// Icon names of the images, buttons and header actions at or below w,
// internal children included.
void collectIcons(GtkWidget* w, std::set<std::string>& names) {
  auto* cpp = Glib::wrap(w);
  if (auto* header = dynamic_cast<widgets::HeaderIconButton*>(cpp)) names.insert(header->options().icon);
  if (auto* toggle = dynamic_cast<pickers::DueRowToggle*>(cpp)) names.insert(toggle->options().icon);
  if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_ICON_NAME) {
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(w), &name, nullptr);
    if (name) names.insert(name);
  }
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) {
          collectIcons(child, *static_cast<std::set<std::string>*>(data));
        },
        &names);
}

// A page with many notes scrolls inside the window instead of growing it:
// on a 720 px screen a taller window puts the toolbar off the bottom.
TEST_F(DetailPageTest, ALongPageFitsTheWindowAndScrollsInside) {
  window->resize(800, 720);
  testing::drainMainContext();
  NoPicker picker;
  attachments::DetailMedia media;
  media.picker = &picker;
  open(taskWithNotes(12), everyAction(), &media);
  GtkRequisition minimum, natural;
  gtk_widget_get_preferred_size(GTK_WIDGET(window->gobj()), &minimum, &natural);
  EXPECT_LE(minimum.height, 720);
  EXPECT_LE(natural.height, 720);
  EXPECT_EQ(window->get_allocated_height(), 720);
}

// Single-note mode lists a task's completed rounds under its note, in at
// most 30 % of the window's height, and shows no history without them.
TEST_F(DetailPageTest, TheRoundHistoryTakesAtMostAThirdOfTheWindow) {
  auto* plain = open(TodoNode::make("p", "Plain", false), false);
  EXPECT_EQ(testing::findNamed(*plain, "tamlo-detail-rounds"), nullptr);
  plain->requestLeave();
  auto* page = open(taskWithNotes(20), false);
  auto* rounds = testing::findNamed(*page, "tamlo-detail-rounds");
  ASSERT_NE(rounds, nullptr);
  const int limit = 600 * 0.3 + 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((rounds->get_allocated_height() < 100 || rounds->get_allocated_height() > limit) &&
         std::chrono::steady_clock::now() < end)
    Gtk::Main::iteration(false);
  EXPECT_GE(rounds->get_allocated_height(), 100);
  EXPECT_LE(rounds->get_allocated_height(), limit);
}

// Names missing from the installed theme draw as blanks or as a broken-image
// sign; and the light theme's dark grey for images must not reach the icons
// on the dark toolbar band.
TEST_F(DetailPageTest, EveryIconIsInTheThemeAndTakesItsBandsColour) {
  auto lightTheme = Gtk::CssProvider::create();
  lightTheme->load_from_data("image { color: #555555; }");
  auto screen = Gdk::Screen::get_default();
  Gtk::StyleContext::add_provider_for_screen(screen, lightTheme, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  NoPicker picker;
  attachments::DetailMedia media;
  media.picker = &picker;
  open(taskWithNotes(1), everyAction(), &media);
  // The header's actions fit the width the page gets once laid out.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!testing::findNamed(*window, "tamlo-detail-move") && std::chrono::steady_clock::now() < end)
    Gtk::Main::iteration(false);
  std::set<std::string> names;
  collectIcons(GTK_WIDGET(window->gobj()), names);
  // The due row's toggles and clear button and the separators' buttons are
  // icons too: glyphs drew as boxes or as a quote mark.
  for (const char* expected : {"insert-image-symbolic", "folder-symbolic", "chat-message-new-symbolic",
                               "format-text-bold-symbolic", "window-close-symbolic", "document-edit-symbolic",
                               "media-playlist-repeat-symbolic", pickers::kBillableIcon})
    EXPECT_TRUE(names.count(expected)) << expected << " not shown";
  auto theme = Gtk::IconTheme::get_default();
  // Looked up rather than has_icon(), which knows only the theme's own icons
  // and not the app's in the search path.
  for (const auto& name : names) EXPECT_TRUE(theme->lookup_icon(name, 16, Gtk::IconLookupFlags(0))) << name;
  for (const char* button : {"tamlo-toolbar-image", "tamlo-toolbar-image-clipboard"}) {
    auto* b = dynamic_cast<Gtk::Button*>(testing::findNamed(*window, button));
    ASSERT_NE(b, nullptr) << button;
    ASSERT_NE(b->get_image(), nullptr) << button;
    EXPECT_EQ(b->get_image()->get_style_context()->get_color().to_string(), "rgb(255,255,255)") << button;
  }
  Gtk::StyleContext::remove_provider_for_screen(screen, lightTheme);
}

// The calendar icon is outlined without a due time and filled with one; a
// past due time shows it in the overdue colour as well as its text.
TEST_F(DetailPageTest, TheCalendarIconShowsWhetherAndWhenTheTaskIsDue) {
  struct Case {
    std::optional<int64_t> dueAt;
    const char* icon;
    const char* colour;
  };
  for (const auto& c : {Case{clock.nowMs() - 60'000, "tamlo-calendar-filled-symbolic", "rgb(255,107,107)"},
                        Case{clock.nowMs() + 3'600'000, "tamlo-calendar-filled-symbolic", "rgb(255,255,255)"},
                        Case{std::nullopt, "x-office-calendar-symbolic", "rgb(255,255,255)"}}) {
    auto* page = open(TodoNode::make("t", "Due", false, {.dueAt = c.dueAt}), false);
    auto* image = dynamic_cast<Gtk::Image*>(testing::findNamed(*page, "tamlo-detail-due-icon"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_icon_name(), c.icon);
    EXPECT_EQ(image->get_style_context()->get_color().to_string(), c.colour) << c.icon;
    page->requestLeave();
  }
}

// The small buttons of the due row and the separators: on a task the user
// may only read they are insensitive and fade (the band's white would
// otherwise draw them as live ones); on an editable task they are whole,
// and a separator's privacy button shows the flag it has just set.
TEST_F(DetailPageTest, IconButtonsFadeWhenInertAndShowTheNotesPrivacy) {
  const char* buttons[] = {"tamlo-detail-due-clear", "tamlo-detail-note-edit-1",
                           "tamlo-detail-note-privacy-1"};
  auto readOnly = everyAction();
  readOnly.readOnly = true;
  auto* shared = open(taskWithNotes(1), readOnly);
  for (const char* name : buttons) {
    auto* b = testing::findNamed(*shared, name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_FALSE(b->is_sensitive()) << name;
    EXPECT_TRUE(b->get_state_flags() & Gtk::STATE_FLAG_INSENSITIVE) << name;
    EXPECT_LT(b->get_opacity(), 0.5) << name;
  }
  shared->requestLeave();

  auto task = taskWithNotes(1);
  auto* page = open(task, everyAction());
  for (const char* name : buttons) {
    auto* b = testing::findNamed(*page, name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_TRUE(b->is_sensitive()) << name;
    EXPECT_DOUBLE_EQ(b->get_opacity(), 1.0) << name;
  }
  auto* privacy = dynamic_cast<Gtk::Button*>(testing::findNamed(*page, "tamlo-detail-note-privacy-1"));
  ASSERT_NE(privacy, nullptr);
  EXPECT_EQ(privacy->get_tooltip_text(), ui::texts().notePublicTooltip());
  privacy->clicked();
  EXPECT_TRUE(task->notes[1].isPrivate);
  EXPECT_EQ(privacy->get_tooltip_text(), ui::texts().notePrivateTooltip());
  auto* image = dynamic_cast<Gtk::Image*>(privacy->get_image());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->get_icon_name(), "view-conceal-symbolic");
  EXPECT_EQ(image->get_pixel_size(), 16);
}

// A task of a list shared with the user opens as the member's right allows:
// with the edit right its star, privacy eye, toolbar and picture buttons
// work; without it none of them is there, and the page says it is read
// only. The task's files are the owner's: no attachments section either way.
TEST_F(DetailPageTest, ASharedTasksPageShowsPlainlyWhatTheMemberMayDo) {
  NoPicker picker;
  attachments::DetailMedia media;
  media.picker = &picker;
  const auto shot = [this](const std::string& name) {
    testing::spinUntil([&] { return !shell->navigator().get_transition_running(); }, 5000);
    const char* dir = std::getenv("TAMLO_TEST_BINARY_DIR");
    std::filesystem::create_directories(std::string(dir ? dir : ".") + "/screenshots");
    testing::drawWindow(*window)->write_to_png(std::string(dir ? dir : ".") + "/screenshots/" + name +
                                               ".png");
  };
  for (const bool canEdit : {false, true}) {
    DetailOptions o;
    o.multiNotes = true;
    o.node = taskWithNotes(1);
    tree.root->children.push_back(o.node);
    int kept = 0;
    openAsShared(o, canEdit, {[&kept] { ++kept; }, [] {}, [] {}, {}});
    DetailDependencies deps{teams,   clock, [] { return std::optional(NoteUser{"me", "me@example.org"}); },
                            avatars, tree,  [this] { return tree.root; },
                            {},      &media};
    deps.offerFiles = false;
    auto* page = Gtk::make_managed<DetailPage>(std::move(o), std::move(deps));
    shell->navigator().push(page);
    testing::drainMainContext();
    testing::spinUntil([&] { return testing::findNamed(*page, "tamlo-detail-save") != nullptr; }, 2000);
    const bool anyNamed = testing::findNamed(*page, "tamlo-detail-favorite") != nullptr;
    EXPECT_EQ(anyNamed, canEdit) << "the star, only where it changes something";
    EXPECT_EQ(testing::findNamed(*page, "tamlo-detail-privacy") != nullptr, canEdit);
    EXPECT_EQ(testing::findNamed(*page, "tamlo-detail-toolbar") != nullptr, canEdit);
    EXPECT_EQ(testing::findNamed(*page, "tamlo-toolbar-image") != nullptr, canEdit);
    EXPECT_EQ(page->readOnlyNoticeShown(), !canEdit);
    EXPECT_EQ(testing::findNamed(*page, "tamlo-detail-observer"), nullptr) << "notes shown, not hidden";
    EXPECT_EQ(testing::findNamed(*page, "tamlo-attachments"), nullptr);
    EXPECT_NE(page->editor(0)->readOnly(), canEdit);
    page->startRename();
    page->commitRename();
    if (canEdit) {
      shot("detail-shared-member");
      auto* field = dynamic_cast<Gtk::Entry*>(testing::findNamed(*page, "tamlo-detail-title-entry"));
      ASSERT_NE(field, nullptr);
      page->startRename();
      field->set_text("Renamed by the member");
      page->commitRename();
      EXPECT_EQ(kept, 1) << "the rename takes the member's road";
    } else {
      shot("detail-shared-read-only");
    }
    page->requestLeave();
    testing::drainMainContext();
  }
}

// The pencil on a sealed note far down the page gives that note the focus
// and brings it into view: typing goes into it, not into the draft on top.
TEST_F(DetailPageTest, EditingASealedNoteFocusesAndShowsIt) {
  auto task = taskWithNotes(8);
  auto* page = open(task, everyAction());
  page->toggleEditArchived(7);
  ASSERT_NE(page->editor(7), nullptr);
  EXPECT_FALSE(page->editor(7)->readOnly());
  ASSERT_TRUE(testing::spinUntil([&] { return window->get_focus() == page->editor(7); }, 2000));
  EXPECT_EQ(page->state().activeIndex(), 7u);
  auto* scroll = testing::findNamed(*page, "tamlo-detail-notes");
  ASSERT_NE(scroll, nullptr);
  int x = 0, y = 0;
  // The rebuilt editors are laid out, and scrolled to, a few turns later.
  testing::spinUntil(
      [&] {
        return page->editor(7)->translate_coordinates(*scroll, 0, 0, x, y) && y >= 0 &&
               y < scroll->get_allocated_height();
      },
      2000);
  ASSERT_TRUE(page->editor(7)->translate_coordinates(*scroll, 0, 0, x, y));
  EXPECT_GE(y, 0);
  EXPECT_LT(y, scroll->get_allocated_height());
}

// A title from anyone's device: ten thousand combining marks are drawn as
// a capped stack; the stored title stays whole.
TEST_F(DetailPageTest, AHostileTitleIsDrawnCapped) {
  std::string title = "a";
  for (int i = 0; i < 10000; ++i) title += "\xCC\x81";
  auto task = TodoNode::make("t", title, false);
  auto* page = open(task, false);
  auto* label = dynamic_cast<Gtk::Label*>(testing::findNamed(*page, "tamlo-detail-title"));
  ASSERT_NE(label, nullptr);
  EXPECT_LT(label->get_text().bytes(), 100u);
  EXPECT_EQ(task->text, title);
}

}  // namespace
}  // namespace tamlo::detail
