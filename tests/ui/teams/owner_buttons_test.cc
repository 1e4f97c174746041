// The owner filter, the owner button and the owner and assignee entries on
// the list screen, in the tasks pane and on the detail page's header, in a
// real shell in this process,
// over an in-memory team backend where the user administers one team and
// only observes another.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "detail/detail_page.h"
#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "settings/settings_service.h"
#include "support/encoded_pictures.h"
#include "support/run_loop.h"
#include "support/team_list_shell.h"
#include "support/theme_settled.h"
#include "support/widget_tree.h"
#include "tasks_pane/tasks_pane_widget.h"
#include "teams/owner_buttons_widget.h"
#include "teams/team_pickers_widget.h"
#include "theme/theme_provider_gtk.h"
#include "unit/teams/fake_team_backend.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"
#include "widgets/rules/page_axis.h"

namespace tamlo::teams {
namespace {

using tamlo::testing::drain;
using tamlo::testing::findNamed;
using tamlo::testing::membershipRow;

// Waits on a condition for at most two seconds.
bool drainUntil(const std::function<bool()>& done) {
  // The time limit is given in milliseconds, 2000 here. The result is false when the condition
  // never held, so callers wrap this in ASSERT or EXPECT and a stuck widget fails the test instead
  // of hanging it.
  return tamlo::testing::spinUntil(done, 2000);
}

// A right click on a row, as the row hears it.
void rightClick(Gtk::Widget& w) {
  GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops a reference on the event's window, so one is taken here to keep the
  // widget's own window alive after the event is freed.
  e->button.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
  e->button.button = 3;
  e->button.send_event = TRUE;
  // The press carries the default seat's pointer as its device, because GTK's gesture handling
  // reads the device from each button event.
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  // gtk_widget_event hands the press straight to the widget, outside the main loop's dispatch, so
  // no pointer position or grab is needed.
  gtk_widget_event(w.gobj(), e);
  gdk_event_free(e);
  // Handlers that react to the press, such as one opening a context sheet, get to run before the
  // caller checks the shell.
  drain();
}

// What the first round avatar at or below w shows.
enum class AvatarFace { none, letter, picture };
// Searches depth first and stops at the first avatar found, so an avatar nested inside a
// PictureAvatar is never visited. A PictureAvatar counts as a picture only when it reports one and
// its visible child is not a LetterAvatar. For example, a team entry whose fetch failed reports
// letter, and an icon-only button reports none.
AvatarFace avatarFace(Gtk::Widget* w) {
  if (!w) return AvatarFace::none;
  if (auto* avatar = dynamic_cast<PictureAvatar*>(w)) {
    const bool picture = avatar->showsPicture() && !dynamic_cast<LetterAvatar*>(avatar->get_visible_child());
    return picture ? AvatarFace::picture : AvatarFace::letter;
  }
  if (dynamic_cast<LetterAvatar*>(w)) return AvatarFace::letter;
  if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
    for (auto* child : c->get_children())
      if (auto face = avatarFace(child); face != AvatarFace::none) return face;
  }
  return AvatarFace::none;
}

// Builds a node created by "me", the user id used in the memberships below. The owner counts as
// explicit exactly when a team is given, so owned("Alpha", false, std::nullopt) yields a personal
// task with ownerIsExplicit false.
TodoNodePtr owned(const std::string& title, bool isList, std::optional<std::string> team) {
  auto node = TodoNode::make(TodoNode::newId(), title, isList);
  node->ownerTeamId = std::move(team);
  node->ownerIsExplicit = node->ownerTeamId.has_value();
  node->createdBy = "me";
  return node;
}

class OwnerButtonsTest : public tamlo::testing::TeamListShellTest {
 protected:
  void SetUp() override {
    TeamListShellTest::SetUp();
    // The base fixture may skip, for instance without a display. Going on would touch a shell that
    // was never opened.
    if (IsSkipped()) return;
    // The user administers t-make and only observes t-obs. This split decides which entries are
    // offered, dimmed or left out in every test below.
    backend->memberships = {membershipRow("m-me", "t-make", "me", "admin"),
                            membershipRow("m-obs", "t-obs", "me", "observer")};
    // The watchers' picture is an SVG, which is never shown: their letter stays.
    backend->teams = {{{"id", "t-make"},
                       {"name", "Makers"},
                       {"created_by", "me"},
                       {"avatar_url", "https://pics/makers.png"}},
                      {{"id", "t-obs"},
                       {"name", "Watchers"},
                       {"created_by", "boss"},
                       {"avatar_url", "https://pics/w.png"}}};
    // Only members of t-make are listed. eve is an observer, so she must never appear among the
    // assignees, while "me" and ute may.
    backend->members = {membershipRow("m-ute", "t-make", "ute", "member"),
                        membershipRow("m-me", "t-make", "me", "admin"),
                        membershipRow("m-eve", "t-make", "eve", "observer")};
    // Only ute has a profile with a name and a picture address; "me" has none, so the user's own
    // circle keeps its letter.
    backend->profiles = {
        {{"user_id", "ute"}, {"display_name", "Ute"}, {"avatar_url", "https://pics/ute.png"}}};
    // Picture bytes are keyed by address. The watchers' address answers with SVG text rather than
    // a raster picture.
    pictureBytes = {
        {"https://pics/makers.png", tamlo::testing::encodedPicture("png", 30, 20, 0x7e57c2ff)},
        {"https://pics/ute.png", tamlo::testing::encodedPicture("png", 30, 20, 0xe0a030ff)},
        {"https://pics/w.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>"}};
    // The fetch runs as a coroutine. An address missing from the map throws, which is how a failed
    // download looks to TeamPictures.
    pictures = std::make_shared<TeamPictures>([this](std::string url) -> platform::Task<std::string> {
      auto it = pictureBytes.find(url);
      if (it == pictureBytes.end()) throw std::runtime_error("status 404");
      co_return it->second;
    });

    // The tree holds a team list (Trip), an observed list with one task (Watched/Look), a team
    // task (Plan) and a personal task (Alpha).
    root = makeEmptyRoot();
    trip = owned("Trip", true, "t-make");
    watched = owned("Watched", true, "t-obs");
    watched->children.push_back(owned("Look", false, "t-obs"));
    plan = owned("Plan", false, "t-make");
    alpha = owned("Alpha", false, std::nullopt);
    root->children = {trip, watched, plan, alpha};

    // Every change the shell reports bumps changes, so tests wait on its count to know that an
    // edit has landed.
    openShell(800, 600, root, [this] { ++changes; });
  }

  void loadTeams() {
    // refresh runs to completion before the drain, so widgets that wait for team data, such as the
    // owner filter, can rebuild at once.
    tamlo::testing::runSync(teams.refresh());
    drain();
  }
  // Recycled rows keep their last name while hidden: any shown one counts.
  static bool shownNamed(Gtk::Widget& w, const std::string& name) {
    // The search does not descend into hidden widgets, so a shown name inside a hidden container
    // does not count.
    if (!w.get_visible()) return false;
    if (w.get_name() == name) return true;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (auto* child : c->get_children())
        if (shownNamed(*child, name)) return true;
    }
    return false;
  }
  bool rowShown(const std::string& title, Gtk::Widget* in = nullptr) {
    // List rows are named "tamlo-row-" followed by the task title.
    return shownNamed(in ? *in : static_cast<Gtk::Widget&>(*shell), "tamlo-row-" + title);
  }
  template <typename T = Gtk::Widget>
  T* named(const std::string& name, Gtk::Widget* in = nullptr) {
    // dynamic_cast turns a widget of another type into null, so a single null check covers both a
    // missing widget and a wrong one.
    return dynamic_cast<T*>(findNamed(in ? *in : static_cast<Gtk::Widget&>(*shell), name));
  }
  // Waits for the named widget to be on screen and clicks it.
  bool clickWhenShown(const std::string& name) {
    // The widget must be mapped and not merely exist, so the click lands on what is on screen. The
    // method returns false after two seconds without it.
    if (!drainUntil([&] {
          auto* w = named(name);
          return w && w->get_mapped();
        }))
      return false;
    // clicked() emits the signal directly, with no pointer event.
    named<Gtk::Button>(name)->clicked();
    drain();
    return true;
  }
  bool openContextOf(const std::string& title, Gtk::Widget* in = nullptr) {
    Gtk::Widget* row = nullptr;
    // The row must be realized, because rightClick needs its GdkWindow, which does not exist
    // before realization.
    if (!drainUntil([&] { return (row = named("tamlo-row-" + title, in)) && row->get_realized(); }))
      return false;
    rightClick(*row);
    // The right click counts as success only if it opened a sheet.
    return shell->sheetOpen();
  }
  // The shell (or a popped-up menu) in each theme, as screenshots/owner-<name>-<mode>.png.
  // The app's own sheets: the generated theme and the kit's rules.
  void installLook() {
    // The theme provider is installed once; later calls keep the first one.
    if (provider) return;
    provider = std::make_unique<theme::ThemeProvider>(themeState, settings);
    ui::installAppLook(*provider);
  }
  void screenshots(const std::string& name, Gtk::Widget* popup = nullptr) {
    // The themed sheets are installed before the first mode switch, so every shot shows the app's
    // own look.
    installLook();
    const char* b = std::getenv("TAMLO_TEST_BINARY_DIR");
    const std::string dir = std::string(b ? b : ".") + "/screenshots";
    std::filesystem::create_directories(dir);
    const std::pair<theme::AppThemeMode, const char*> modes[] = {
        {theme::AppThemeMode::light, "light"},
        {theme::AppThemeMode::dark, "dark"},
        {theme::AppThemeMode::accessible, "accessible"}};
    for (const auto& [mode, modeName] : modes) {
      settings.setThemeMode(mode);
      // The accessible palette has dark chrome too.
      EXPECT_TRUE(tamlo::testing::waitThemeSettled(*window, mode != theme::AppThemeMode::light));
      window->queue_draw();
      drain();
      const std::string path = dir + "/owner-" + name + "-" + modeName + ".png";
      if (!popup) {
        // The offscreen window keeps what it last drew.
        window->get_pixbuf()->save(path, "png");
        continue;
      }
      // A shot taken before the popup's first own draw comes out empty.
      bool drawn = false;
      // Returning false lets the popup's normal drawing go on after the flag is set.
      auto once = popup->signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      });
      popup->queue_draw();
      EXPECT_TRUE(drainUntil([&] { return drawn; })) << "the " << modeName << " menu was never drawn";
      once.disconnect();
      // The surface is sized to the popup's allocation, and gtk_widget_draw renders the popup into
      // it offscreen.
      auto shot = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, popup->get_allocated_width(),
                                              popup->get_allocated_height());
      auto cr = Cairo::Context::create(shot);
      gtk_widget_draw(popup->gobj(), cr->cobj());
      shot->write_to_png(path);
    }
    // The fixture goes back to light, so steps after a screenshot see the default theme.
    settings.setThemeMode(theme::AppThemeMode::light);
  }
  std::vector<std::string> menuNames(OwnerFilterButton& button) {
    std::vector<std::string> out;
    for (auto* item : button.menu().get_children())
      if (item->get_name().rfind("tamlo-", 0) == 0) out.push_back(item->get_name());
    return out;
  }

  // plan and alpha are top-level tasks, while trip and watched are lists.
  TodoNodePtr root, trip, watched, plan, alpha;
  std::map<std::string, std::string> pictureBytes;
  int changes = 0;
  std::unique_ptr<theme::ThemeProvider> provider;
};

TEST_F(OwnerButtonsTest, TheFilterAppearsOnceTeamsLoadAndNarrowsTheList) {
  auto* filter = named<OwnerFilterButton>("tamlo-owner-filter");
  ASSERT_NE(filter, nullptr);
  // With no teams loaded, the owner filter exists but stays hidden.
  EXPECT_FALSE(filter->get_visible());
  loadTeams();
  // The button is looked up again after every change, so the test does not rely on the same widget
  // surviving a reload.
  filter = named<OwnerFilterButton>("tamlo-owner-filter");
  ASSERT_TRUE(filter->get_visible());
  EXPECT_EQ(filter->face().tooltip, "All entries");
  // A face the icon theme lacks draws an empty circle.
  EXPECT_TRUE(Gtk::IconTheme::get_default()->has_icon(filter->face().icon));
  EXPECT_FALSE(filter->face().highlighted);

  filter->fillMenu();
  // Expected order: all, mine, then one entry per team.
  EXPECT_EQ(menuNames(*filter),
            (std::vector<std::string>{"tamlo-owner-filter-all", "tamlo-owner-filter-mine",
                                      "tamlo-owner-filter-team-t-make", "tamlo-owner-filter-team-t-obs"}));
  filter->menu().popup_at_widget(filter, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST, nullptr);
  // The menu is only photographed; if it never maps, the shot is skipped and the test does not
  // fail.
  if (drainUntil([&] { return filter->menu().get_mapped(); }))
    screenshots("filter-menu", filter->menu().get_toplevel());
  filter->menu().popdown();
  // The menu is closed first, and the entry is then activated directly rather than clicked.
  named<Gtk::MenuItem>("tamlo-owner-filter-mine", &filter->menu())->activate();
  EXPECT_EQ(settings.ownerFilter().kind(), OwnerFilterKind::mine);
  filter = named<OwnerFilterButton>("tamlo-owner-filter");
  EXPECT_EQ(filter->face().tooltip, "My entries");
  EXPECT_TRUE(filter->face().highlighted);
  EXPECT_TRUE(Gtk::IconTheme::get_default()->has_icon(filter->face().icon));
  // Under "mine", the team task Plan disappears and the personal task Alpha stays.
  EXPECT_TRUE(drainUntil([&] { return !rowShown("Plan") && rowShown("Alpha"); }));

  filter->fillMenu();
  named<Gtk::MenuItem>("tamlo-owner-filter-team-t-make", &filter->menu())->activate();
  filter = named<OwnerFilterButton>("tamlo-owner-filter");
  // A team filter draws the team's name as its letter. Plan (t-make) is shown, and Alpha, which
  // has no team, is hidden.
  EXPECT_EQ(filter->face().letterSource, "Makers");
  EXPECT_TRUE(drainUntil([&] { return rowShown("Plan") && !rowShown("Alpha"); }));
}

// Every circle of a team or member shows its picture once it is there, and
// keeps the letter where the address gives none (the watchers' SVG).
TEST_F(OwnerButtonsTest, PicturesReplaceLettersWhereTheyLoad) {
  loadTeams();
  auto* filter = named<OwnerFilterButton>("tamlo-owner-filter");
  ASSERT_NE(filter, nullptr);
  filter->fillMenu();
  // In the menu, Makers shows its picture and Watchers keeps its letter, because their address
  // answers with SVG.
  EXPECT_EQ(avatarFace(named("tamlo-owner-filter-team-t-make", &filter->menu())), AvatarFace::picture);
  EXPECT_EQ(avatarFace(named("tamlo-owner-filter-team-t-obs", &filter->menu())), AvatarFace::letter);
  for (const auto& [team, face] :
       {std::pair{"t-make", AvatarFace::picture}, std::pair{"t-obs", AvatarFace::letter}}) {
    // The filter is set through settings here, not the menu, so the button must follow the stored
    // setting.
    settings.setOwnerFilter(OwnerFilter::forTeam(team));
    drain();
    EXPECT_EQ(avatarFace(named<OwnerFilterButton>("tamlo-owner-filter")), face) << team;
    if (face == AvatarFace::picture) screenshots("filter-team-picture");
  }
  settings.setOwnerFilter(OwnerFilter::all());
  drain();
  EXPECT_EQ(avatarFace(named<OwnerFilterButton>("tamlo-owner-filter")), AvatarFace::none) << "an icon";

  ASSERT_TRUE(openContextOf("Alpha"));
  ASSERT_TRUE(clickWhenShown("tamlo-context-owner"));
  ASSERT_TRUE(drainUntil([&] { return named("tamlo-owner-team-t-make") != nullptr; }));
  EXPECT_EQ(avatarFace(named("tamlo-owner-team-t-make")), AvatarFace::picture);
  EXPECT_EQ(avatarFace(named("tamlo-owner-team-t-obs")), AvatarFace::letter);
  // The private entry has no circle at all.
  EXPECT_EQ(avatarFace(named("tamlo-owner-private")), AvatarFace::none);
  shell->closeSheet();
  drain();

  ASSERT_TRUE(openContextOf("Plan"));
  ASSERT_TRUE(clickWhenShown("tamlo-context-assignee"));
  ASSERT_TRUE(drainUntil([&] { return named("tamlo-assignee-ute") != nullptr; }));
  EXPECT_EQ(avatarFace(named("tamlo-assignee-ute")), AvatarFace::picture);
  EXPECT_EQ(avatarFace(named("tamlo-assignee-me")), AvatarFace::letter) << "no picture address";
  shell->closeSheet();
  drain();
  // Only sheets were opened and closed, so no edit may have been reported.
  EXPECT_EQ(changes, 0);
}

TEST_F(OwnerButtonsTest, TheContextSheetAssignsAndMakesATeamTaskPrivate) {
  loadTeams();
  ASSERT_TRUE(openContextOf("Plan"));
  EXPECT_EQ(named<Gtk::Button>("tamlo-context-assignee") != nullptr, true);
  ASSERT_TRUE(clickWhenShown("tamlo-context-assignee"));
  // Observers are never offered; the user comes first.
  ASSERT_TRUE(drainUntil([&] { return named("tamlo-assignee-ute") != nullptr; }));
  EXPECT_EQ(named("tamlo-assignee-eve"), nullptr);
  // The user's own row says "me" after the name, on its line.
  auto* note = dynamic_cast<Gtk::Label*>(named("tamlo-choice-note", named("tamlo-assignee-me")));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->get_text(), ui::texts().assigneeMe());
  // A horizontal parent puts the note on the same line as the name.
  EXPECT_EQ(dynamic_cast<Gtk::Box*>(note->get_parent())->get_orientation(), Gtk::ORIENTATION_HORIZONTAL);
  // Other members carry no note.
  EXPECT_EQ(named("tamlo-choice-note", named("tamlo-assignee-ute")), nullptr);
  screenshots("assignee-sheet");
  ASSERT_TRUE(clickWhenShown("tamlo-assignee-ute"));
  ASSERT_TRUE(drainUntil([&] { return changes == 1; }));
  EXPECT_EQ(plan->assigneeId, "ute");

  ASSERT_TRUE(openContextOf("Plan"));
  ASSERT_TRUE(clickWhenShown("tamlo-context-owner"));
  // Making the task private clears both its team and its assignee, and also forgets the last team
  // used.
  ASSERT_TRUE(clickWhenShown("tamlo-owner-private"));
  ASSERT_TRUE(drainUntil([&] { return changes == 2; }));
  EXPECT_FALSE(plan->ownerTeamId);
  EXPECT_FALSE(plan->assigneeId);
  EXPECT_EQ(settings.lastOwnerTeamId(), std::nullopt);

  // A personal task may be given to a team but has nobody to assign.
  ASSERT_TRUE(openContextOf("Alpha"));
  EXPECT_NE(named("tamlo-context-owner"), nullptr);
  EXPECT_EQ(named("tamlo-context-assignee"), nullptr);
  ASSERT_TRUE(clickWhenShown("tamlo-context-owner"));
  ASSERT_TRUE(drainUntil([&] { return named("tamlo-owner-team-t-obs") != nullptr; }));
  // An observed team is listed but cannot be chosen.
  EXPECT_FALSE(named("tamlo-owner-team-t-obs")->get_sensitive());
  screenshots("owner-sheet");
  ASSERT_TRUE(clickWhenShown("tamlo-owner-team-t-make"));
  ASSERT_TRUE(drainUntil([&] { return changes == 3; }));
  EXPECT_EQ(alpha->ownerTeamId, "t-make");
  // Giving a task to a team remembers that team as the last one used.
  EXPECT_EQ(settings.lastOwnerTeamId(), "t-make");
}

// The accessible theme boxes every button; the rows of both sheets read as
// one list there.
TEST_F(OwnerButtonsTest, TheSheetsChoiceRowsAreRowsNotBoxesInTheAccessibleTheme) {
  loadTeams();
  installLook();
  settings.setThemeMode(theme::AppThemeMode::accessible);
  // true: the accessible palette has dark chrome.
  ASSERT_TRUE(tamlo::testing::waitThemeSettled(*window, true));
  const std::pair<const char*, const char*> sheets[] = {{"tamlo-context-assignee", "tamlo-assignee-sheet"},
                                                        {"tamlo-context-owner", "tamlo-owner-sheet"}};
  for (const auto& [entry, sheetName] : sheets) {
    SCOPED_TRACE(sheetName);
    ASSERT_TRUE(openContextOf("Plan"));
    ASSERT_TRUE(clickWhenShown(entry));
    ASSERT_TRUE(drainUntil([&] { return named(sheetName) != nullptr; }));
    int rows = 0;
    // Only button children are counted as choice rows; other children of the sheet are skipped.
    for (Gtk::Widget* child : named<Gtk::Box>(sheetName)->get_children()) {
      auto* row = dynamic_cast<Gtk::Button*>(child);
      if (!row) continue;
      ++rows;
      SCOPED_TRACE(row->get_name());
      auto style = row->get_style_context();
      // A fully transparent border means the row draws no box of its own.
      EXPECT_EQ(style->get_border_color(Gtk::STATE_FLAG_NORMAL).get_alpha(), 0.0);
    }
    // The assignee sheet offers at least "me" and ute; the owner sheet offers private and the
    // teams.
    EXPECT_GE(rows, 2);
    shell->closeSheet();
    // The sheet must be fully gone before the next pass right-clicks Plan again.
    ASSERT_TRUE(drainUntil([&] { return !shell->sheetOpen(); }));
  }
  settings.setThemeMode(theme::AppThemeMode::light);
  EXPECT_TRUE(tamlo::testing::waitThemeSettled(*window, false));
}

TEST_F(OwnerButtonsTest, AnObserverGetsADimmedOwnerButtonAndNoTeamEntries) {
  loadTeams();
  page->pushList(watched);
  NodeOwnerButton* owner = nullptr;
  ASSERT_TRUE(drainUntil(
      [&] { return (owner = named<NodeOwnerButton>("tamlo-node-owner")) && owner->get_mapped(); }));
  // An observer sees the owner button at half opacity.
  EXPECT_NEAR(owner->get_opacity(), 0.5, 0.01);
  EXPECT_EQ(owner->face().tooltip, ui::texts().ownerChangeReadOnly());
  // Tapping the dimmed button must open nothing.
  owner->tap();
  drain();
  EXPECT_FALSE(shell->sheetOpen());

  // Look's row lives on the pushed list page, so the search starts at the navigator's top page.
  ASSERT_TRUE(openContextOf("Look", shell->navigator().top()));
  EXPECT_EQ(named("tamlo-context-owner"), nullptr);
  EXPECT_EQ(named("tamlo-context-assignee"), nullptr);
  shell->closeSheet();

  // The team the user administers: the button gives the list away.
  ASSERT_TRUE(shell->navigator().pop());
  page->pushList(trip);
  ASSERT_TRUE(drainUntil([&] {
    return (owner = named<NodeOwnerButton>("tamlo-node-owner", shell->navigator().top())) &&
           owner->get_mapped();
  }));
  EXPECT_NEAR(owner->get_opacity(), 1.0, 0.01);
  // The team name sits between Unicode first-strong-isolate and pop-directional-isolate marks, so
  // right-to-left text in it cannot reorder the tooltip.
  EXPECT_EQ(owner->face().tooltip, "Owner: \u2068Makers\u2069") << "a team's name is drawn isolated";
  owner->tap();
  ASSERT_TRUE(clickWhenShown("tamlo-owner-private"));
  ASSERT_TRUE(drainUntil([&] { return !trip->ownerTeamId; }));
  // The same button updates its tooltip in place after the change.
  EXPECT_EQ(owner->face().tooltip, "Owner: Only me");
}

TEST_F(OwnerButtonsTest, TheTasksPaneOffersTheAssignedSwitchAndTheTeamEntries) {
  int paneChanges = 0;
  TasksPaneWidget::Options options;
  options.onChanged = [&paneChanges] { ++paneChanges; };
  // The pane is attached before teams load, so its own owner filter must appear on load too.
  auto* pane = attachTasksPane(*page, options, deps());
  loadTeams();
  auto* filter = named<OwnerFilterButton>("tamlo-owner-filter", pane);
  ASSERT_NE(filter, nullptr);
  ASSERT_TRUE(filter->get_visible());
  filter->fillMenu();
  // The "assigned to me" switch is looked for in the pane's menu.
  auto* assigned = named<Gtk::MenuItem>("tamlo-owner-filter-assigned", &filter->menu());
  ASSERT_NE(assigned, nullptr);
  assigned->activate();
  EXPECT_TRUE(settings.assignedToMeOnly());
  filter = named<OwnerFilterButton>("tamlo-owner-filter", pane);
  // Both conditions show in the tooltip, and the switch alone makes the face highlighted.
  EXPECT_EQ(filter->face().tooltip, "All entries · Assigned to me only");
  EXPECT_TRUE(filter->face().highlighted);
  filter->fillMenu();
  // Activating the entry again turns the switch off.
  named<Gtk::MenuItem>("tamlo-owner-filter-assigned", &filter->menu())->activate();
  EXPECT_FALSE(settings.assignedToMeOnly());

  bool settled = false;
  page->signalAxisSettled().connect([&settled](int) { settled = true; });
  page->animateAxisTo(PageAxis::kDue);
  // The test waits for the axis animation to finish before looking for Plan's row in the pane.
  ASSERT_TRUE(drainUntil([&] { return settled; }));
  ASSERT_TRUE(openContextOf("Plan", pane));
  // The pane names its context entry differently from the list's.
  ASSERT_TRUE(clickWhenShown("tamlo-tasks-context-assignee"));
  ASSERT_TRUE(clickWhenShown("tamlo-assignee-me"));
  // Edits made in the pane are reported through the pane's own onChanged, not the shell's counter.
  ASSERT_TRUE(drainUntil([&] { return paneChanges == 1; }));
  EXPECT_EQ(plan->assigneeId, "me");
  // Assigned to me only now keeps the task.
  settings.setAssignedToMeOnly(true);
  EXPECT_TRUE(drainUntil([&] { return rowShown("Plan", pane); }));
}

// The detail page's header pair, as the app builds it.
class DetailOwnerButtonsTest : public OwnerButtonsTest {
 protected:
  // The detail page gets a notifier of its own.
  struct Roots : ChangeNotifier {};
  detail::DetailPage* openDetail(const TodoNodePtr& task) {
    detail::DetailOptions o;
    o.node = task;
    o.onChanged = [this] { ++changes; };
    // The note user is "me" with an empty second field, and root is read through a callback, so it
    // is the fixture's current tree.
    detail::DetailDependencies d{teams,   clock, [] { return std::optional(detail::NoteUser{"me", ""}); },
                                 avatars, roots, [this] { return root; },
                                 {}};
    // The header pair comes from the same factory the list uses, bound to the one task, with the
    // shared settings and picture cache.
    d.ownerButtons = [this, task](std::function<void()> onChanged) {
      return makeNodeOwnerButtons(task, teams, settings, std::move(onChanged), false, pictures);
    };
    // Managed: the navigator owns the page once it is pushed.
    auto* detailPage = Gtk::make_managed<detail::DetailPage>(std::move(o), std::move(d));
    shell->navigator().push(detailPage);
    drain();
    return detailPage;
  }
  OwnerHeaderButton* shownButton(const std::string& name) {
    OwnerHeaderButton* b = nullptr;
    // A timeout yields null instead of failing here, so the caller's assertion reports which
    // button was missing.
    drainUntil(
        [&] { return (b = named<OwnerHeaderButton>(name, shell->navigator().top())) && b->get_mapped(); });
    return b && b->get_mapped() ? b : nullptr;
  }

  detail::NoAvatarSource avatars;
  Roots roots;
};

TEST_F(DetailOwnerButtonsTest, TheHeaderAssignsThenMakesTheTaskPrivate) {
  loadTeams();
  openDetail(plan);
  auto* owner = shownButton("tamlo-node-owner");
  auto* assignee = shownButton("tamlo-node-assignee");
  ASSERT_TRUE(owner && assignee);
  EXPECT_EQ(owner->face().tooltip, "Owner: \u2068Makers\u2069") << "a team's name is drawn isolated";
  // With nobody assigned, the tooltip is the bare label and the face is not highlighted.
  EXPECT_EQ(assignee->face().tooltip, "Assignee");
  EXPECT_FALSE(assignee->face().highlighted);

  assignee->tap();
  ASSERT_TRUE(clickWhenShown("tamlo-assignee-ute"));
  ASSERT_TRUE(drainUntil([&] { return changes == 1; }));
  EXPECT_EQ(plan->assigneeId, "ute");
  // After assignment, the tooltip and letter use ute's display name, and her profile address
  // supplies the picture.
  EXPECT_EQ(assignee->face().tooltip, ui::texts().assigneeTooltip("Ute"));
  EXPECT_EQ(assignee->face().letterSource, "Ute");
  EXPECT_EQ(avatarFace(assignee), AvatarFace::picture);
  EXPECT_EQ(avatarFace(owner), AvatarFace::picture);
  screenshots("detail-header");

  // Private: the assignee goes, and so does its button.
  owner->tap();
  ASSERT_TRUE(clickWhenShown("tamlo-owner-private"));
  ASSERT_TRUE(drainUntil([&] { return changes == 2; }));
  EXPECT_FALSE(plan->ownerTeamId);
  EXPECT_FALSE(plan->assigneeId);
  // The same assignee button object stays but is hidden.
  EXPECT_FALSE(assignee->get_visible());
  EXPECT_EQ(owner->face().tooltip, "Owner: Only me");
}

TEST_F(DetailOwnerButtonsTest, AnObserversTaskHasAnInertOwnerAndNoAssignee) {
  loadTeams();
  openDetail(watched->children.front());
  auto* owner = shownButton("tamlo-node-owner");
  ASSERT_NE(owner, nullptr);
  EXPECT_NEAR(owner->get_opacity(), 0.5, 0.01);
  owner->tap();
  drain();
  EXPECT_FALSE(shell->sheetOpen());
  // The assignee button exists on an observed task but is never shown.
  auto* assignee = named<OwnerHeaderButton>("tamlo-node-assignee", shell->navigator().top());
  ASSERT_NE(assignee, nullptr);
  EXPECT_FALSE(assignee->get_visible());
  // Tapping the inert owner button reported no change.
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace tamlo::teams
