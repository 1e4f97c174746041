// The teams section and the team edit page in process, inside the app shell,
// over an in-memory team backend: what each role sees, the busy state, the
// forms' checks, and screenshots of each screen in the light, dark and
// accessible theme, in English and in German (the longest texts).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <map>

#include "l10n/app_texts.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/theme_settled.h"
#include "teams/invitation_strips_widget.h"
#include "teams/team_edit_page.h"
#include "teams/teams_section_widget.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "ui/support/shell_window.h"
#include "unit/teams/fake_team_backend.h"
#include "widgets/app_shell.h"

namespace tamlo::teams {
namespace {

using tamlo::testing::drainMainContext;
using tamlo::testing::FakeTeamBackend;
using tamlo::testing::membershipRow;
using tamlo::testing::runSync;

// Depth-first search that checks root before its children and returns the first widget with that
// exact name, or nullptr when none matches. It descends only through Gtk::Container children, so
// with two widgets of the same name, the one found earlier in that order wins.
Gtk::Widget* find(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* hit = find(*child, name)) return hit;
    }
  }
  return nullptr;
}

// The theme sheet is the run's one, shared with the other screen tests.
tamlo::testing::ThemeWorld& world() {
  return tamlo::testing::themeWorld();
}

class TeamsScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
    // Called only for its effect: the shared theme world must exist before the shell is shown. The
    // result is not used.
    world();
    // The texts otherwise follow the app's own default language.
    ui::setTextsLocale("en");
    // The raw pointer is taken before the unique_ptr moves into service, so the tests can still
    // seed rows and set failure flags on the same fake afterwards.
    auto fake = std::make_unique<FakeTeamBackend>();
    backend = fake.get();
    service.connect(std::move(fake));
    // The user "me" has a pending observer invitation "inv" to t-new, is admin of t-make and is
    // observer of t-obs. These rows drive the invitation card and the two team tiles.
    backend->memberships = {membershipRow("inv", "t-new", "me", "observer", "pending", "me@x.org"),
                            membershipRow("m-me", "t-make", "me", "admin", "accepted", "me@x.org"),
                            membershipRow("m-obs", "t-obs", "me", "observer", "accepted", "me@x.org")};
    // t-obs has an empty name and another creator. t-new has no team row at all, only the
    // invitation.
    backend->teams = {{{"id", "t-make"}, {"name", "Makers"}, {"created_by", "me"}},
                      {{"id", "t-obs"}, {"name", ""}, {"created_by", "boss"}}};
    // t-make's member rows: an invitation with no user id yet, ute as observer, and me as admin.
    // The demotion test later replaces this list.
    backend->members = {membershipRow("m-new", "t-make", "", "member", "pending", "newbie@example.org"),
                        membershipRow("m-ute", "t-make", "ute", "observer", "accepted", "ute@example.org"),
                        membershipRow("m-me", "t-make", "me", "admin", "accepted", "me@x.org")};
    // profiles[0] is ute's profile, which the capped-name test overwrites. Both avatars are null.
    backend->profiles = {{{"user_id", "ute"}, {"display_name", "Ute Ölmann"}, {"avatar_url", nullptr}},
                         {{"user_id", "me"}, {"display_name", "Me Myself"}, {"avatar_url", nullptr}}};
    window = std::make_unique<Gtk::Window>();
    // shell points into what showShell put in window and is used only while window lives.
    shell = &testing::showShell(*window, clock, {560, 720});
  }
  // Destroying the window also drops the managed pages that tests pushed into the shell.
  void TearDown() override { window.reset(); }

  // The section gets "me" as the user, picker() for pictures and a callback that counts
  // acceptances in accepted. pack_start with no expand keeps it at its natural height, and the
  // drain lets it map before shown() checks it.
  TeamsSection* openSection() {
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    page->set_border_width(16);
    auto* section = Gtk::make_managed<TeamsSection>(
        TeamsSectionDependencies{service, [] { return std::optional<std::string>("me"); }, picker(), {}},
        [this] { ++accepted; });
    page->pack_start(*section, false, false);
    shell->navigator().push(page);
    drainMainContext();
    return section;
  }
  // The coroutine reads picked only when it runs, so a test can set picked just before each
  // setPicture call.
  std::function<platform::Task<std::optional<std::pair<std::string, std::string>>>()> picker() {
    return
        [this]() -> platform::Task<std::optional<std::pair<std::string, std::string>>> { co_return picked; };
  }
  TeamEditPage* openPage(const std::string& teamId) {
    // Refreshed first so the page is built from the backend's current memberships and teams,
    // including any changes a test just made.
    runSync(service.refresh());
    auto* page = Gtk::make_managed<TeamEditPage>(
        TeamEditDependencies{service, [] { return std::optional<std::string>("me"); }, picker(), {}}, teamId);
    shell->navigator().push(page);
    drainMainContext();
    return page;
  }
  // Searched in root, else in the whole shell (its sheets included).
  bool shown(const std::string& name, Gtk::Widget* root = nullptr) {
    // Mapped, and not only visible, so a widget on a page below the top or in a sheet that has
    // closed counts as not shown.
    Gtk::Widget* w = find(root ? *root : *shell, name);
    return w && w->is_visible() && w->get_mapped();
  }
  bool enabled(const std::string& name) {
    // is_sensitive also reflects the parents' sensitivity, so a disabled card turns its buttons
    // off here. A name that is not found counts as disabled.
    Gtk::Widget* w = find(*shell, name);
    return w && w->is_sensitive();
  }
  void useTheme(theme::AppThemeMode mode) {
    // The theme lives in the shared world, so every test that changes it sets light again at its
    // end. Resizing and draining make sizes and colours follow the new style before the test
    // measures them.
    world().settings.setThemeMode(mode);
    EXPECT_TRUE(tamlo::testing::waitThemeSettled(*window, mode != theme::AppThemeMode::light));
    window->check_resize();
    drainMainContext();
  }
  void screenshots(const std::string& name) {
    // A page still sliding in would be drawn half over the one below.
    EXPECT_TRUE(
        tamlo::testing::spinUntil([&] { return !shell->navigator().get_transition_running(); }, 5000));
    // Each name becomes "teams-<name>", shot once for each of the three themes.
    tamlo::testing::themeScreenshots(
        *window, "teams-" + name,
        {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible});
  }

  std::shared_ptr<platform::PreferenceStore> store = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock;
  // Both providers the service gets return "me", the same user the widgets are given.
  BackendTeamService service{
      store,
      clock,
      {[] { return std::optional<std::string>("me"); }, [] { return std::optional<std::string>("me"); }}};
  FakeTeamBackend* backend = nullptr;
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
  // Empty by default, so picker() yields nullopt, as if the user picked nothing.
  std::optional<std::pair<std::string, std::string>> picked;
  int accepted = 0;
};

TEST_F(TeamsScreensTest, TheSectionListsInvitationsTeamsAndTheCreateTile) {
  // The fixture's rows give one pending invitation and two accepted teams, so the card, both tiles
  // and the create tile show, and the note for no teams does not.
  openSection();
  EXPECT_TRUE(shown("tamlo-invitation-accept-inv"));
  EXPECT_TRUE(shown("tamlo-team-tile-t-make"));
  EXPECT_TRUE(shown("tamlo-team-tile-t-obs"));
  EXPECT_TRUE(shown("tamlo-team-create"));
  EXPECT_FALSE(shown("tamlo-teams-none"));
  screenshots("section");

  // With no memberships, a refresh alone turns the open section to its empty state without
  // rebuilding it. The create tile is still offered.
  backend->memberships = {};
  runSync(service.refresh());
  drainMainContext();
  EXPECT_TRUE(shown("tamlo-teams-none"));
  EXPECT_TRUE(shown("tamlo-team-create"));
  EXPECT_FALSE(shown("tamlo-team-tile-t-make"));
}

// A name another member gave, with thousands of marks on one letter, is
// drawn through the display cap wherever it shows.
TEST_F(TeamsScreensTest, TeamAndMemberNamesFromOthersAreDrawnCapped) {
  std::string name = "A";
  // Appends 8000 copies of one combining mark to the base letter. Each copy is two bytes in UTF-8.
  for (int i = 0; i < 8000; ++i) name += "\u0301";
  // teams[0] is t-make and profiles[0] is ute, so the long name reaches a tile, the page title and
  // a member row.
  backend->teams[0]["name"] = name;
  backend->profiles[0]["display_name"] = name;
  // The most marks any label draws.
  auto mostMarks = [](Gtk::Widget& root) {
    std::size_t most = 0;
    std::vector<Gtk::Widget*> todo{&root};
    while (!todo.empty()) {
      Gtk::Widget* w = todo.back();
      todo.pop_back();
      if (auto* label = dynamic_cast<Gtk::Label*>(w)) {
        const std::string text = label->get_text();
        std::size_t marks = 0;
        // The search restarts one byte past each hit. The mark's second byte can never start a
        // copy of it, so no hit is counted twice.
        for (std::size_t at = text.find("\u0301"); at != std::string::npos; at = text.find("\u0301", at + 1))
          ++marks;
        most = std::max(most, marks);
      }
      if (auto* box = dynamic_cast<Gtk::Container*>(w))
        for (Gtk::Widget* child : box->get_children()) todo.push_back(child);
    }
    return most;
  };
  // Refreshed before the section opens, so the section is built with the long name already in
  // place.
  runSync(service.refresh());
  openSection();
  // Over zero shows the name is shortened rather than dropped. Under 20 shows the cap held.
  EXPECT_GT(mostMarks(*shell), 0u) << "the name is shown";
  EXPECT_LT(mostMarks(*shell), 20u) << "teams section";
  auto* page = openPage("t-make");
  // Members and their profiles load after the page opens, so the test waits up to 5000 ms for
  // loading to end.
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return !page->loading(); }, 5000));
  EXPECT_LT(mostMarks(*shell), 20u) << "team page with its members";
}

// The invitation card's border and the create tile's chevron are faint violet
// tints, which vanish on the accessible theme's black: there they are white.
TEST_F(TeamsScreensTest, TheFaintVioletTintsAreFullContrastInTheAccessibleTheme) {
  openSection();
  auto* card = find(*shell, "tamlo-invitation-card-inv");
  auto* chevron = find(*shell, "tamlo-team-create-chevron");
  ASSERT_TRUE(card && chevron);
  struct Case {
    theme::AppThemeMode mode;
    double red, green, blue, borderAlpha, chevronAlpha;
  };
  // In light, both parts use the same tint channels, with alpha 0.5 for the border and 0.4 for the
  // chevron. In the accessible theme both are opaque white.
  const Case cases[] = {{theme::AppThemeMode::light, 0x7E / 255.0, 0x57 / 255.0, 0xC2 / 255.0, 0.5, 0.4},
                        {theme::AppThemeMode::accessible, 1, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(c.mode)));
    useTheme(c.mode);
    const Gdk::RGBA border = card->get_style_context()->get_border_color(Gtk::STATE_FLAG_NORMAL);
    const Gdk::RGBA mark = chevron->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    // The same channel checks run for the card's border colour and the chevron's text colour, each
    // against its own alpha.
    for (const auto& [color, alpha] : {std::pair{border, c.borderAlpha}, std::pair{mark, c.chevronAlpha}}) {
      EXPECT_NEAR(color.get_red(), c.red, 0.01);
      EXPECT_NEAR(color.get_green(), c.green, 0.01);
      EXPECT_NEAR(color.get_blue(), c.blue, 0.01);
      EXPECT_NEAR(color.get_alpha(), alpha, 0.01);
    }
    // A widget opacity below 1 would dim the chevron even when its colour alpha is right.
    EXPECT_EQ(chevron->get_opacity(), 1.0);
  }
  useTheme(theme::AppThemeMode::light);
}

// The tile's own fill: a pixel of its top padding, drawn as the button's
// state makes it.
uint32_t tileFill(Gtk::Button& button) {
  // Only the child tile is drawn, not the button, so the pixel is the tile's own fill. State flags
  // set on a GTK 3 button pass down to its child, so hover still changes this drawing.
  Gtk::Widget& tile = *button.get_child();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, tile.get_allocated_width(),
                                             tile.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(tile.gobj(), cr->cobj());
  surface->flush();
  // Reads row 4, at the middle column: the stride is the bytes in one row and each pixel takes 4
  // bytes. For a 300-pixel-wide tile that is offset 4·stride + 600.
  const unsigned char* at = surface->get_data() + 4 * surface->get_stride() + 4 * (surface->get_width() / 2);
  // One native-order ARGB32 word. Only equality between two reads matters, never the value itself.
  return *reinterpret_cast<const uint32_t*>(at);
}

// A tile is one button: in every theme only the tile's own border shows,
// never the button's box around it (the accessible theme boxes buttons), and
// the tile, covering the button, shows the hover itself.
TEST_F(TeamsScreensTest, ATappableTileShowsOnlyItsOwnBorderAndTheHover) {
  openSection();
  for (auto mode : {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible}) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(mode)));
    useTheme(mode);
    for (const char* name : {"tamlo-team-tile-t-make", "tamlo-team-create"}) {
      SCOPED_TRACE(name);
      auto* button = dynamic_cast<Gtk::Button*>(find(*shell, name));
      ASSERT_NE(button, nullptr);
      const Gtk::Border outer = button->get_style_context()->get_border(Gtk::STATE_FLAG_NORMAL);
      // A sum of zero means no side of the button's own border has any width, in any theme.
      EXPECT_EQ(outer.get_top() + outer.get_bottom() + outer.get_left() + outer.get_right(), 0);
      const Gtk::Border inner = button->get_child()->get_style_context()->get_border(Gtk::STATE_FLAG_NORMAL);
      EXPECT_EQ(inner.get_top(), 1);
      // The tile fills the button: nothing of the button shows around it.
      EXPECT_EQ(button->get_child()->get_allocated_width(), button->get_allocated_width());
      const uint32_t rest = tileFill(*button);
      // false adds the hover flag to the current flags instead of replacing them.
      button->set_state_flags(Gtk::STATE_FLAG_PRELIGHT, false);
      drainMainContext();
      const uint32_t hovered = tileFill(*button);
      button->unset_state_flags(Gtk::STATE_FLAG_PRELIGHT);
      drainMainContext();
      EXPECT_NE(rest, hovered);
      // After the hover flag is removed, the fill returns exactly to its resting value, so hover
      // leaves no trace.
      EXPECT_EQ(tileFill(*button), rest);
    }
  }
  useTheme(theme::AppThemeMode::light);
}

TEST_F(TeamsScreensTest, AnsweringDisablesEveryCardAndCallsTheActionOnlyOnAcceptance) {
  auto* section = openSection();
  platform::Completion<TeamRows> held;
  // With the held completion as a gate, the answer stays pending until held resolves. That freezes
  // the section in its busy state for the checks below.
  backend->gates = {held};
  auto answer = platform::start(section->answerInvitation("inv", false));
  drainMainContext();
  EXPECT_TRUE(section->busy());
  // While one answer is running, the create tile and the invitation buttons are all insensitive,
  // so a second action cannot start.
  EXPECT_FALSE(enabled("tamlo-invitation-accept-inv"));
  EXPECT_FALSE(enabled("tamlo-team-create"));
  // Resolving with empty rows lets the pending answer finish.
  held.resolve(TeamRows{});
  drainMainContext();
  ASSERT_TRUE(answer.isDone());
  EXPECT_FALSE(section->busy());
  // A decline never calls the accept callback. The row is written with status declined.
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(backend->writes.back(), nlohmann::json({{"status", "declined"}}));

  // A failed accept also leaves the callback uncalled and shows the failure text in the snack bar.
  backend->failWrites = true;
  runSync(section->answerInvitation("inv", true));
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().teamsActionFailed());
  backend->failWrites = false;
  runSync(section->answerInvitation("inv", true));
  EXPECT_EQ(accepted, 1);
}

TEST_F(TeamsScreensTest, CreatingAsksForANameAndOpensTheNewTeam) {
  auto* section = openSection();
  auto cancelled = platform::start(section->createTeam());
  drainMainContext();
  ASSERT_TRUE(shell->sheetOpen());
  // Closing the sheet counts as a cancel: the task finishes, the section is not busy and nothing
  // is written.
  shell->closeSheet();
  drainMainContext();
  ASSERT_TRUE(cancelled.isDone());
  EXPECT_FALSE(section->busy());
  EXPECT_TRUE(backend->writes.empty());

  auto created = platform::start(section->createTeam());
  drainMainContext();
  auto* name = dynamic_cast<Gtk::Entry*>(find(*shell, "tamlo-team-name"));
  ASSERT_NE(name, nullptr);
  screenshots("name-dialog");
  // A name of only spaces is refused and the sheet stays open. The spaces around "Crew" below are
  // trimmed before the write.
  name->set_text("   ");
  name->activate();
  drainMainContext();
  EXPECT_TRUE(shell->sheetOpen()) << "a blank name is refused";
  name->set_text("  Crew ");
  name->activate();
  drainMainContext();
  ASSERT_TRUE(created.isDone());
  EXPECT_EQ(backend->writes.back()["name"], "Crew");
  // On success the new team's edit page is pushed on top.
  EXPECT_NE(dynamic_cast<TeamEditPage*>(shell->navigator().top()), nullptr);
}

TEST_F(TeamsScreensTest, AManagerManagesAndOthersOnlyLeave) {
  openPage("t-make");
  // As admin of t-make, every management control shows and leave does not.
  for (const char* name : {"tamlo-team-rename", "tamlo-team-picture", "tamlo-team-invite",
                           "tamlo-member-role-m-ute", "tamlo-member-remove-m-me", "tamlo-team-delete"})
    EXPECT_TRUE(shown(name)) << name;
  EXPECT_FALSE(shown("tamlo-team-leave"));
  screenshots("edit-manager");

  shell->navigator().pop();
  drainMainContext();
  // The page that left may still be sliding out: look only in the new one.
  auto* member = openPage("t-obs");
  // As observer of t-obs, only leave shows among these controls.
  EXPECT_TRUE(shown("tamlo-team-leave", member));
  for (const char* name : {"tamlo-team-rename", "tamlo-team-picture", "tamlo-team-invite",
                           "tamlo-member-role-m-ute", "tamlo-team-delete"})
    EXPECT_FALSE(shown(name, member)) << name;
  screenshots("edit-member");
}

// Demoted on another device: the next refresh turns the page to the member's
// view and reads the members again, with the roles as they are now.
TEST_F(TeamsScreensTest, ADemotionElsewhereReadsTheMembersAgain) {
  auto* page = openPage("t-make");
  ASSERT_TRUE(shown("tamlo-member-role-m-ute", page));
  // memberships[1] is the user's own t-make row, now demoted to member. The new member list drops
  // the pending row m-new and makes ute admin.
  backend->memberships[1] = membershipRow("m-me", "t-make", "me", "member", "accepted", "me@x.org");
  backend->members = {membershipRow("m-ute", "t-make", "ute", "admin", "accepted", "ute@example.org"),
                      membershipRow("m-me", "t-make", "me", "member", "accepted", "me@x.org")};
  runSync(service.refresh());
  drainMainContext();
  // The open page switches to the member's view on the refresh alone, without being reopened.
  EXPECT_FALSE(shown("tamlo-member-role-m-ute", page));
  EXPECT_TRUE(shown("tamlo-team-leave", page));
  // The member list is read again after the role change, so the test waits up to 3000 ms for the
  // new two rows instead of the old three.
  ASSERT_TRUE(tamlo::testing::spinUntil([&] { return page->members().size() == 2; }, 3000));
  std::map<std::string, models::TeamRole> roles;
  for (const auto& m : page->members()) roles[m.id] = m.role;
  EXPECT_EQ(roles["m-ute"], models::TeamRole::admin);
  EXPECT_EQ(roles["m-me"], models::TeamRole::member);
  EXPECT_FALSE(shown("tamlo-member-m-new", page)) << "the old list is still shown";
}

// The accessible theme boxes plain buttons and widens them to 88 pixels; the
// page's icon-only buttons stay small and borderless, its text buttons boxed.
TEST_F(TeamsScreensTest, IconButtonsStaySmallAndBorderlessInTheAccessibleTheme) {
  openPage("t-make");
  useTheme(theme::AppThemeMode::accessible);
  for (const char* name :
       {"tamlo-team-back", "tamlo-team-rename", "tamlo-member-role-m-ute", "tamlo-member-remove-m-me"}) {
    SCOPED_TRACE(name);
    Gtk::Widget* button = find(*shell, name);
    ASSERT_NE(button, nullptr);
    // Both sides at most 40 pixels, well under the 88-pixel width the accessible theme gives plain
    // buttons.
    EXPECT_LE(button->get_allocated_width(), 40);
    EXPECT_LE(button->get_allocated_height(), 40);
    // A border colour with zero alpha means no box is drawn.
    EXPECT_EQ(button->get_style_context()->get_border_color(Gtk::STATE_FLAG_NORMAL).get_alpha(), 0.0);
  }
  // A button with words and an icon keeps its box.
  Gtk::Widget* invite = find(*shell, "tamlo-team-invite");
  ASSERT_NE(invite, nullptr);
  EXPECT_GT(invite->get_style_context()->get_border_color(Gtk::STATE_FLAG_NORMAL).get_alpha(), 0.0);
  useTheme(theme::AppThemeMode::light);
}

TEST_F(TeamsScreensTest, DeletingNeedsTheTypedNameInAnyCase) {
  auto* page = openPage("t-make");
  auto deletion = platform::start(page->deleteTeam());
  drainMainContext();
  auto* typed = dynamic_cast<Gtk::Entry*>(find(*shell, "tamlo-delete-team-name"));
  ASSERT_NE(typed, nullptr);
  // Confirm stays insensitive until the typed name matches.
  EXPECT_FALSE(enabled("tamlo-delete-team-confirm"));
  // "  mAKERS " matches "Makers": the spaces around it and the case are ignored.
  typed->set_text("  mAKERS ");
  EXPECT_TRUE(enabled("tamlo-delete-team-confirm"));
  screenshots("delete-dialog");
  // With the backend's function answering 204, the test expects the delete-failed message.
  backend->functionStatus = 204;
  dynamic_cast<Gtk::Button*>(find(*shell, "tamlo-delete-team-confirm"))->clicked();
  drainMainContext();
  ASSERT_TRUE(deletion.isDone());
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().teamsDeleteFailed());
  // After a failed delete the edit page stays on top.
  EXPECT_EQ(shell->navigator().top(), page);
}

TEST_F(TeamsScreensTest, PicturesOverFiveMegabytesNeverLeave) {
  auto* page = openPage("t-make");
  // An eight-byte header, given with its length so the string is built from exactly those bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  // The total is 5'242'881 bytes, one over 5 × 1024 × 1024. It is refused before any upload.
  picked = std::make_pair(png + std::string(5'242'880 - png.size() + 1, 'x'), "big.PNG");
  runSync(page->setPicture());
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().avatarTooLarge());
  EXPECT_TRUE(backend->uploads.empty());
  // Exactly 5'242'880 bytes is allowed. One upload happens, and its record holds the lowercase
  // ".png" extension even though the file name ends in ".PNG".
  picked = std::make_pair(png + std::string(5'242'880 - png.size(), 'x'), "exact.PNG");
  runSync(page->setPicture());
  ASSERT_EQ(backend->uploads.size(), 1u);
  EXPECT_NE(backend->uploads[0].find(".png image/png"), std::string::npos);
}

TEST_F(TeamsScreensTest, TheInviteFormAndTheRoleSheet) {
  auto* page = openPage("t-make");
  // The members must be loaded before members()[1] is used below.
  ASSERT_FALSE(page->loading());
  auto invitation = platform::start(page->invite());
  drainMainContext();
  screenshots("invite-dialog");
  // A text that is not an address keeps the sheet open, shows the error and writes nothing.
  dynamic_cast<Gtk::Entry*>(find(*shell, "tamlo-invite-address"))->set_text("not-an-address");
  dynamic_cast<Gtk::Button*>(find(*shell, "tamlo-invite-send"))->clicked();
  drainMainContext();
  EXPECT_FALSE(invitation.isDone()) << "the sheet stays for a correction";
  EXPECT_TRUE(shown("tamlo-invite-address-invalid"));
  EXPECT_TRUE(backend->writes.empty()) << "no row and no mail for what is no address";
  // A blank address closes the sheet and still writes nothing.
  dynamic_cast<Gtk::Entry*>(find(*shell, "tamlo-invite-address"))->set_text("  ");
  dynamic_cast<Gtk::Button*>(find(*shell, "tamlo-invite-send"))->clicked();
  drainMainContext();
  ASSERT_TRUE(invitation.isDone());
  EXPECT_TRUE(backend->writes.empty()) << "blank addresses invite nobody";

  auto change = platform::start(page->changeRole(page->members()[1]));
  drainMainContext();
  screenshots("role-sheet");
  dynamic_cast<Gtk::Button*>(find(*shell, "tamlo-role-observer"))->clicked();
  drainMainContext();
  ASSERT_TRUE(change.isDone());
  EXPECT_TRUE(backend->writes.empty()) << "the current role again changes nothing";
}

TEST_F(TeamsScreensTest, EveryScreenInGerman) {
  // German is set before any widget is built, so every text comes out in German. SetUp sets
  // English again, so a failed ASSERT here cannot leave German for later tests.
  ui::setTextsLocale("de");
  openSection();
  screenshots("section-de");
  auto* page = openPage("t-make");
  ASSERT_FALSE(page->loading());
  screenshots("edit-manager-de");
  // Each sheet in turn, closed as a dismissal: none of them changes anything.
  const std::vector<std::pair<std::string, std::function<platform::Task<void>()>>> sheets = {
      {"invite-dialog-de", [&] { return page->invite(); }},
      {"role-sheet-de", [&] { return page->changeRole(page->members()[1]); }},
      {"delete-dialog-de", [&] { return page->deleteTeam(); }}};
  for (const auto& [name, open] : sheets) {
    // Closing the sheet ends each task as a dismissal. The check at the end makes sure none of the
    // three wrote anything.
    auto running = platform::start(open());
    drainMainContext();
    ASSERT_TRUE(shell->sheetOpen()) << name;
    screenshots(name);
    shell->closeSheet();
    drainMainContext();
    EXPECT_TRUE(running.isDone()) << name;
  }
  EXPECT_TRUE(backend->writes.empty());
  shell->navigator().pop();
  drainMainContext();
  // The member's view of t-obs, shot in German as well.
  openPage("t-obs");
  screenshots("edit-member-de");
  ui::setTextsLocale("en");
}

TEST_F(TeamsScreensTest, TheListStripsAnswerEachInvitationAndResyncOnlyOnAcceptance) {
  // A second pending invitation, to a team with no team row, so the strips show two entries.
  backend->memberships.push_back(membershipRow("inv2", "t-two", "me", "admin", "pending", "me@x.org"));
  runSync(service.refresh());
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // The strips are used directly in a plain box, without the section, with the same accept
  // counter.
  page->pack_start(*Gtk::make_managed<InvitationStrips>(service, [this] { ++accepted; }), false, false);
  shell->navigator().push(page);
  drainMainContext();
  // Taps a button by name and drains, so the write and the refresh that follows are done before
  // the next check.
  auto tap = [&](const std::string& name) {
    auto* button = dynamic_cast<Gtk::Button*>(find(*shell, name));
    ASSERT_NE(button, nullptr) << name;
    button->clicked();
    drainMainContext();
  };
  EXPECT_TRUE(shown("tamlo-list-invitation-inv"));
  EXPECT_TRUE(shown("tamlo-list-invitation-accept-inv2"));
  screenshots("list-strips");

  // Refused: the strip stays, a message says so, and nothing is pulled.
  backend->failWrites = true;
  // The accept write fails: the strip stays, the failure text shows and the callback is not
  // called.
  tap("tamlo-list-invitation-accept-inv");
  EXPECT_EQ(shell->snackBars().currentText(), ui::texts().teamsActionFailed());
  EXPECT_TRUE(shown("tamlo-list-invitation-inv"));
  EXPECT_EQ(accepted, 0);

  // Declined: the next refresh no longer has it, so one strip is left.
  backend->failWrites = false;
  // The invitation row is removed from the backend before the decline, so the refresh after the
  // write no longer returns it.
  backend->memberships.erase(backend->memberships.begin());
  tap("tamlo-list-invitation-decline-inv");
  EXPECT_EQ(backend->writes.back(), nlohmann::json({{"status", "declined"}}));
  EXPECT_FALSE(shown("tamlo-list-invitation-inv"));
  EXPECT_TRUE(shown("tamlo-list-invitation-inv2"));
  EXPECT_EQ(accepted, 0);

  // Only an accepted invitation calls the callback, once.
  tap("tamlo-list-invitation-accept-inv2");
  EXPECT_EQ(backend->writes.back(), nlohmann::json({{"status", "accepted"}}));
  EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace tamlo::teams
