// The share settings page and the link page in process, inside the app shell,
// over an in-memory sharing backend: the link's life, invitations and their
// refusals, the members' controls, failures that leave the page as it was,
// the link page's views and row colours, the page of a list shared with the
// user (rights, pushes, leaving), and screenshots in every theme.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "detail/detail_page.h"
#include "l10n/app_texts.h"
#include "list/shared_list_order.h"
#include "list/todo_list_page.h"
#include "platform/backend/rest_error.h"
#include "platform/display_text.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "sharing/share_settings_page.h"
#include "sharing/share_token_page.h"
#include "sharing/shared_list_page.h"
#include "sharing/shared_lists_section_widget.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "teams/team_service.h"
#include "theme/app_palette.h"
#include "theme/node_colors.h"
#include "theme/theme_provider_gtk.h"
#include "theme/theme_state.h"
#include "ui/support/shell_window.h"
#include "unit/sharing/fake_sharing_backend.h"
#include "widgets/app_shell.h"
#include "widgets/rules/page_axis.h"

namespace tamlo::sharing {
namespace {

using tamlo::testing::drainMainContext;
using tamlo::testing::findNamed;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;
using tamlo::testing::ThemeWorld;
using testing::FakeSharingBackend;

// Holds each server function's call, while asked to, until the clock moves
// on: a page is seen while its change runs.
class HeldBackend : public FakeSharingBackend {
 public:
  // The clock is held by reference, so it must outlive the backend; the fixture declares its clock
  // before its backend, so it is built first and destroyed last.
  explicit HeldBackend(platform::FakeClock& clock) : clock_(clock) {}
  // While true, every server function call waits on the fake clock before it is handled. Nothing
  // clears it, so a test that sets it must advance the clock by at least 1000 or the held call
  // never finishes.
  bool hold = false;
  // Runs the inherited handling unchanged once the optional wait is over, so the call's result and
  // its effect on the tables come only after the clock has moved.
  platform::Task<int> invoke(std::string function, nlohmann::ordered_json body) override {
    // The sleep is on the fake clock, not on real time: spinning the main loop alone never resumes
    // it, only clock.advance does.
    if (hold) co_await platform::sleepFor(clock_, 1000);
    co_return co_await FakeSharingBackend::invoke(std::move(function), std::move(body));
  }

 private:
  platform::FakeClock& clock_;
};

// Every test here reaches the shared theme world through this one accessor; SetUp calls it before
// the shell is built, so whatever themeWorld prepares is in place first.
ThemeWorld& world() {
  return tamlo::testing::themeWorld();
}

// Builds one shared_list_members row as the backend tables hold it, always tied to config "cfg"
// and owner "me" with details visible. The canEdit flag sets both can_create and can_edit, so a
// member either may create and edit or may do neither.
nlohmann::json member(const std::string& id, const std::string& email, const std::string& status,
                      bool canEdit, const std::string& createdAt) {
  return {
      {"id", id},           {"shared_list_id", "cfg"}, {"owner_id", "me"},         {"invited_email", email},
      {"status", status},   {"created_at", createdAt}, {"can_view_details", true}, {"can_create", canEdit},
      {"can_edit", canEdit}};
}

class SharePagesTest : public ::testing::Test {
 protected:
  // Each test gets a fresh window and shell over this fixture's clock, backend, outbox and
  // service; only the theme world is shared between tests.
  void SetUp() override {
    // Without a display no widget can be realized, so the whole test is skipped rather than
    // failed.
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
    // The shots without a language in their name are the English ones.
    ui::setTextsLocale("en");
    world();
    window = std::make_unique<Gtk::Window>();
    // The shell is shown at 520 by 760 and driven by the fake clock, so dialogs, snack bars and
    // held calls move only when this test moves them.
    shell = &tamlo::testing::showShell(*window, clock, {520, 760});
    // The root stands in for the list screen, so that every page can be closed.
    shell->navigator().push(Gtk::make_managed<Gtk::Box>());
  }
  // Dropping the window destroys the shell and every page pushed on it while the fixture's
  // service, backend and outbox are still alive.
  void TearDown() override { window.reset(); }

  // One config for list "L" with the link off, and one member per status: m-ann accepted and
  // read-only, m-bob pending and allowed to edit, m-cy declined and read-only. The tests below
  // reach them as members[0], [1] and [2] in that order.
  void shareWithMembers() {
    backend.tables["shared_lists"] = {
        {{"id", "cfg"}, {"list_id", "L"}, {"owner_id", "me"}, {"link_enabled", false}}};
    backend.tables["shared_list_members"] = {
        member("m-ann", "ann@example.org", "accepted", false, "2026-12-03T00:00:00Z"),
        member("m-bob", "bob@example.org", "pending", true, "2026-12-02T00:00:00Z"),
        member("m-cy", "cy@example.org", "declined", false, "2026-12-01T00:00:00Z")};
  }
  // Pushes the settings page for list "L" titled "Groceries" as user "me"; its copy callback
  // stores the copied text in `copied` instead of touching the clipboard. The wait is an EXPECT,
  // so a load that never ends fails the test but still hands back the page.
  ShareSettingsPage* openSettings() {
    auto* page = Gtk::make_managed<ShareSettingsPage>(ShareSettingsDependencies{
        service, "L", "Groceries", "me", [this](const std::string& text) { copied = text; }});
    shell->navigator().push(page);
    EXPECT_TRUE(spinUntil([&] { return !page->loading(); }, 5000));
    // The page rebuilds its controls after the load; draining lets that rebuild and its layout
    // happen before the caller looks for widgets.
    drainMainContext();
    return page;
  }
  // Runs a page change to its end on the spot, then drains the main loop so the page's redraw of
  // the result is done before anything is checked.
  template <typename T>
  T settle(platform::Task<T> task) {
    auto out = runSync(std::move(task));
    drainMainContext();
    return out;
  }
  // Overload for changes with no result, since runSync of a void task gives nothing to hand back.
  void settle(platform::Task<void> task) {
    runSync(std::move(task));
    drainMainContext();
  }
  // Starts a change that asks first, and answers the question.
  void answering(bool answer, platform::Task<void> task) {
    auto done = platform::start(std::move(task));
    ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 5000));
    shell->answerDialog(answer);
    ASSERT_TRUE(spinUntil([&] { return done.isDone(); }, 5000));
    drainMainContext();
  }
  // Visible alone is not enough: a widget inside a hidden or unmapped parent can still report
  // visible, so it must also be mapped. Passing a root limits the search to that part, which
  // matters where member cards repeat their controls' names.
  bool shown(const std::string& name, Gtk::Widget* root = nullptr) {
    Gtk::Widget* w = findNamed(root ? *root : *shell, name);
    return w && w->is_visible() && w->get_mapped();
  }
  // Empty when no snack bar is showing, so an empty string can be compared against a text that
  // must not appear.
  std::string snack() { return shell->snackBars().isShowing() ? shell->snackBars().currentText() : ""; }
  Cairo::RefPtr<Cairo::ImageSurface> draw() { return tamlo::testing::drawWindow(*window); }
  // Every screenshot set covers the light, dark and accessible themes, and its name is prefixed
  // with "share-".
  void screenshots(const std::string& name) {
    // A page still sliding in would be drawn half over the one below.
    EXPECT_TRUE(spinUntil([&] { return !shell->navigator().get_transition_running(); }, 5000));
    tamlo::testing::themeScreenshots(
        *window, "share-" + name,
        {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible});
  }
  // The colour drawn at the right end of a named widget, away from its text.
  uint32_t colourAtEndOf(const std::string& name) {
    Gtk::Widget* w = findNamed(*shell, name);
    if (!w) return 0;
    int x = 0, y = 0;
    w->translate_coordinates(*window, w->get_allocated_width() - 4, 4, x, y);
    auto shot = draw();
    // Each pixel is four bytes in the order blue, green, red, alpha, as Cairo's 32-bit format lays
    // them out on a little-endian machine, so red is px[2] and blue px[0].
    const unsigned char* px = shot->get_data() + y * shot->get_stride() + x * 4;
    // The alpha byte is set to FF so the result compares directly with the palette's opaque ARGB
    // values.
    return 0xFF000000u | (px[2] << 16) | (px[1] << 8) | px[0];
  }

  // The colour drawn inside a named widget, between its text and its right edge.
  uint32_t colourInside(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* w = findNamed(root, name);
    if (!w) return 0;
    int x = 0, y = 0;
    w->translate_coordinates(*window, w->get_allocated_width() - 8, w->get_allocated_height() / 2, x, y);
    auto shot = draw();
    const unsigned char* px = shot->get_data() + y * shot->get_stride() + x * 4;
    return 0xFF000000u | (px[2] << 16) | (px[1] << 8) | px[0];
  }
  // A control by the names on the way to it (member cards repeat their controls' names).
  static Gtk::Widget* findPath(Gtk::Widget& root, const std::vector<std::string>& path) {
    Gtk::Widget* w = &root;
    for (const auto& name : path) w = w ? findNamed(*w, name) : nullptr;
    return w;
  }
  // A segment counts as chosen when it carries the "selected" style class; a null segment counts
  // as not chosen.
  static bool selected(Gtk::Widget* segment) {
    return segment && segment->get_style_context()->has_class("selected");
  }
  // Reads the font weight of the first label under the widget in its current state flags, so a
  // bold chosen state is seen. A missing widget or label gives 0, below every real weight.
  static int labelWeight(Gtk::Widget* w) {
    auto* label = w ? tamlo::testing::findFirst<Gtk::Label>(*w) : nullptr;
    if (!label) return 0;
    return label->get_style_context()->get_font(label->get_state_flags()).get_weight();
  }
  // The first image under a widget is an icon the theme or the app has.
  static bool iconFound(Gtk::Widget* w) {
    auto* image = w ? tamlo::testing::findFirst<Gtk::Image>(*w) : nullptr;
    if (!image) return false;
    // (Looked up: has_icon does not see icons outside a theme folder.)
    const bool found = bool(
        Gtk::IconTheme::get_default()->lookup_icon(image->get_icon_name(), 16, Gtk::ICON_LOOKUP_FORCE_SIZE));
    EXPECT_TRUE(found) << image->get_icon_name();
    return found;
  }
  // The window's default width is the bound that the pages' minimum widths and right edges are
  // checked against.
  int defaultWidth() {
    int width = 0, height = 0;
    window->get_default_size(width, height);
    return width;
  }
  // The minimum width a widget asks for: when it is larger than the window, the page would be
  // pushed wider than the window.
  static int minimumWidth(Gtk::Widget& w) {
    int minimum = 0, natural = 0;
    w.get_preferred_width(minimum, natural);
    return minimum;
  }
  // The colour drawn at (x, y) of a widget in a drawing of the window.
  uint32_t colourAt(const Cairo::RefPtr<Cairo::ImageSurface>& shot, Gtk::Widget& w, int x, int y) {
    int wx = 0, wy = 0;
    w.translate_coordinates(*window, x, y, wx, wy);
    const unsigned char* px = shot->get_data() + wy * shot->get_stride() + wx * 4;
    return 0xFF000000u | (px[2] << 16) | (px[1] << 8) | px[0];
  }
  // Sums the absolute differences of the red, green and blue bytes and ignores alpha, giving 0 to
  // 765. For example 0xFF102030 against 0xFF102040 differs only in blue, by 0x10, giving 16.
  static int colourDistance(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int shift : {0, 8, 16}) sum += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return sum;
  }

  // Declared before the backend and the service, which both use it; members are built in
  // declaration order, so it exists when they are constructed.
  platform::FakeClock clock;
  HeldBackend backend{clock};
  // Feeds the service's byte source: each call returns the next count taken modulo 62, so the link
  // tokens come out the same on every run and a renewed token differs from the first.
  unsigned counter = 0;
  // Every line the service logs; the invitation test expects exactly one after a mail that fails.
  std::vector<std::string> logged;
  // An in-memory outbox where the service keeps changes not yet sent; declared before the service,
  // which is handed its raw pointer, and before the sender that drains it.
  std::unique_ptr<sync::Outbox> outbox = sync::Outbox::inMemory();
  // The service signs in as "me", takes its bytes from the counter, logs into `logged`, builds
  // addresses on "share.example", keeps unsent changes in the outbox and reads the time from the
  // fake clock.
  SharingService service{
      backend, SharingContext{[] {
                                return std::optional<SharingUser>({"me", "me@x.org"});
                              },
                              [this] { return static_cast<std::uint8_t>(counter++ % 62); },
                              [this](const std::string& l) { logged.push_back(l); }, "share.example",
                              outbox.get(), [this] { return clock.nowMs(); }}};
  // Sends on the main loop as the app's does; its backoff is never waited for here.
  platform::SystemClock senderClock;
  // Drains the shared outbox; the kinds it can send and what it does on a refusal are set up by
  // SharedListPageTest only.
  sync::OutboxSender sender{*outbox, senderClock};
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
  // What the settings page last asked to copy; copyLink writes the share address here.
  std::string copied;
};

TEST_F(SharePagesTest, TheLinkIsMadeOnFirstUseKeepsItsAddressAndOnlyRenewChangesIt) {
  auto* page = openSettings();
  // A list never shared has no config at all, so only the link switch is offered.
  EXPECT_FALSE(page->config()) << "a list never shared";
  EXPECT_TRUE(shown("tamlo-share-link-switch"));
  EXPECT_FALSE(shown("tamlo-share-details-switch"));
  EXPECT_FALSE(shown("tamlo-share-copy"));

  // Switching the link on for the first time creates the config row, and with it the link token.
  settle(page->toggleLink(true));
  ASSERT_TRUE(page->config());
  ASSERT_TRUE(page->config()->linkToken);
  const std::string first = *page->config()->linkToken;
  EXPECT_EQ(first.size(), kLinkTokenLength);
  EXPECT_EQ(backend.tables["shared_lists"].size(), 1u);
  for (const char* name : {"tamlo-share-details-switch", "tamlo-share-copy", "tamlo-share-renew"})
    EXPECT_TRUE(shown(name)) << name;
  // The copied address is the service's host, the fixed path and the token, and copying is
  // confirmed in a snack bar.
  page->copyLink();
  EXPECT_EQ(copied, "https://share.example/tamlo/web/" + first);
  EXPECT_EQ(snack(), ui::texts().linkCopied());
  screenshots("settings-link");

  // Switching the link off hides copy and renew; switching it back on must reuse the stored token,
  // not draw a new one.
  settle(page->toggleLink(false));
  EXPECT_FALSE(shown("tamlo-share-copy"));
  EXPECT_FALSE(shown("tamlo-share-renew"));
  settle(page->toggleLink(true));
  EXPECT_EQ(*page->config()->linkToken, first) << "switched off and on, the address still works";

  // The question's confirm action is drawn in the warning colour, not as a plain yes.
  auto asked = platform::start(page->renewLink());
  ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 5000));
  auto* confirm = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-dialog-confirm"));
  ASSERT_TRUE(confirm && dynamic_cast<Gtk::Label*>(confirm->get_child()));
  auto* confirmLabel = dynamic_cast<Gtk::Label*>(confirm->get_child());
  EXPECT_EQ(confirmLabel->get_text(), ui::texts().shareNewLink());
  // The label's colour comes back as doubles between 0 and 1; scaled by 255 and allowed 2 either
  // side, it is compared with each byte of the palette's warning colour.
  const Gdk::RGBA drawn = confirmLabel->get_style_context()->get_color(confirmLabel->get_state_flags());
  const theme::Argb warn = theme::AppPalette::light().statusWarn();
  EXPECT_NEAR(drawn.get_red() * 255, (warn >> 16) & 0xFF, 2);
  EXPECT_NEAR(drawn.get_green() * 255, (warn >> 8) & 0xFF, 2);
  EXPECT_NEAR(drawn.get_blue() * 255, warn & 0xFF, 2);
  shell->answerDialog(false);
  ASSERT_TRUE(spinUntil([&] { return asked.isDone(); }, 5000));
  drainMainContext();
  EXPECT_EQ(*page->config()->linkToken, first) << "a dismissed question changes nothing";
  // Only a confirmed renewal draws a new token, and copying afterwards gives the address of the
  // new one.
  answering(true, page->renewLink());
  EXPECT_NE(*page->config()->linkToken, first);
  page->copyLink();
  EXPECT_EQ(copied, "https://share.example/tamlo/web/" + *page->config()->linkToken);
}

TEST_F(SharePagesTest, InvitationsAreCheckedBeforeAnyCallAndAFailedMailIsSaid) {
  shareWithMembers();
  auto* page = openSettings();
  const auto& t = ui::texts();
  struct Case {
    std::string typed;
    std::string snack;
  };
  // Blank text, text without an at sign, and an address that is already on the list once trimmed
  // and compared without case, even as a declined invitation, are all refused by the page itself.
  const std::vector<Case> refused = {
      {"   ", t.validationInvalidEmail()},
      {"no-at-sign.example.org", t.validationInvalidEmail()},
      {" CY@Example.org ", t.shareAlreadyMember("CY@Example.org")},  // declined still counts
  };
  for (const auto& c : refused) {
    // The backend's call count is taken before each attempt; any growth would show that a refused
    // address still reached the server.
    const auto callsBefore = backend.calls.size();
    page->setAddress(c.typed);
    settle(page->invite());
    EXPECT_EQ(snack(), c.snack) << c.typed;
    EXPECT_EQ(backend.calls.size(), callsBefore) << c.typed << ": nothing reaches the backend";
  }

  // Typed with a leading space and capitals: the new member is stored trimmed and in lower case
  // and appended after the existing three, while the snack bar repeats the address as typed
  // without the space.
  page->setAddress(" Dee@Example.org");
  // Choosing read and edit makes the invitation carry canEdit; after sending, the choice goes back
  // to read only and the field empties.
  page->setReadOnlyChoice(false);
  settle(page->invite());
  ASSERT_EQ(page->config()->members.size(), 4u);
  EXPECT_EQ(page->config()->members.back().invitedEmail, "dee@example.org") << "appended last";
  EXPECT_EQ(page->config()->members.back().status, "pending");
  EXPECT_TRUE(page->config()->members.back().permissions.canEdit);
  EXPECT_EQ(page->address(), "");
  EXPECT_TRUE(page->readOnlyChoice()) << "the choice returns to read only";
  EXPECT_EQ(snack(), t.invitationSentTo("Dee@Example.org"));

  // Every server function now answers 500, so the invitation mail fails: the invitation row stays
  // on the page, the failure is said, and one line is logged.
  backend.functionStatus = [](auto&, auto&) { return 500; };
  page->setAddress("eve@example.org");
  settle(page->invite());
  EXPECT_EQ(page->config()->members.size(), 5u) << "the invitation is kept";
  EXPECT_EQ(snack(), t.teamsInviteFailed()) << "not reported as sent";
  EXPECT_EQ(logged.size(), 1u);
}

TEST_F(SharePagesTest, MembersShowTheControlsOfTheirStatusAndChangesApplyOnlyWhenTheyWork) {
  shareWithMembers();
  auto* page = openSettings();
  // Member cards are named by member id, so each card's controls are searched inside that card.
  auto* ann = findNamed(*shell, "tamlo-share-member-m-ann");
  auto* bob = findNamed(*shell, "tamlo-share-member-m-bob");
  ASSERT_TRUE(ann && bob);
  EXPECT_TRUE(shown("tamlo-share-member-read-only", ann));
  EXPECT_FALSE(shown("tamlo-share-resend", ann)) << "accepted: permission, no resend";
  EXPECT_TRUE(shown("tamlo-share-resend", bob));
  EXPECT_FALSE(shown("tamlo-share-member-read-only", bob)) << "pending: resend, no permission";
  // m-ann may not edit, so her read-only segment is the chosen one.
  EXPECT_TRUE(selected(findNamed(*ann, "tamlo-share-member-read-only")));
  EXPECT_FALSE(selected(findNamed(*ann, "tamlo-share-member-read-edit")));
  // The icons that come with the app; a missing one would draw as a broken image.
  EXPECT_TRUE(iconFound(findNamed(*ann, "tamlo-share-revoke")));
  EXPECT_TRUE(iconFound(ann)) << "the accepted member's check circle";
  screenshots("settings-members");
  // The other of English and German (the longest texts), on a page of its own over this one.
  const std::string language = ui::texts().localeName();
  const std::string other = language == "en" ? "de" : "en";
  ui::setTextsLocale(other);
  openSettings();
  screenshots("settings-members-" + other);
  shell->navigator().pop();
  drainMainContext();
  ui::setTextsLocale(language);

  // The chosen permission stands out from the other in every theme: its own
  // fill and a heavier, stronger text, also where the theme's buttons are bold.
  for (const auto mode :
       {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible}) {
    // The theme world is shared by every test, so the mode set here must be put back to light once
    // the loop ends.
    world().settings.setThemeMode(mode);
    ASSERT_TRUE(tamlo::testing::waitThemeSettled(*window, mode != theme::AppThemeMode::light));
    for (const bool readOnly : {false, true}) {
      // Setting the choice rebuilds the page's controls, so the chosen segment is searched again
      // and its pixels read only once it is mapped and wider than 20 pixels.
      page->setReadOnlyChoice(readOnly);
      const std::string chosen = readOnly ? "tamlo-share-choice-read-only" : "tamlo-share-choice-read-edit";
      const std::string other = readOnly ? "tamlo-share-choice-read-edit" : "tamlo-share-choice-read-only";
      ASSERT_TRUE(spinUntil(
          [&] {
            auto* b = findNamed(*page, chosen);
            // The rebuilt page is drawn only once it is laid out again.
            return b && selected(b) && b->get_mapped() && b->get_allocated_width() > 20;
          },
          5000))
          << chosen;
      const std::string theme(theme::appThemeModeName(mode));
      // A sum of byte differences above 30 between the chosen and the other segment means their
      // fills are told apart, not just their text.
      EXPECT_GT(colourDistance(colourInside(*page, chosen), colourInside(*page, other)), 30)
          << theme << ": " << chosen << " looks like " << other;
      EXPECT_GT(labelWeight(findNamed(*page, chosen)), labelWeight(findNamed(*page, other))) << theme;
    }
  }
  // Back to light, because the theme world and its mode outlive this test.
  world().settings.setThemeMode(theme::AppThemeMode::light);

  // Copied by value: the change rebuilds the config, and a reference into the old members list
  // would not survive it.
  const auto annRow = page->config()->members.front();
  // Giving m-ann edit rights must both show on the page and reach the first row of the backend's
  // members table.
  settle(page->setMemberReadOnly(annRow, false));
  EXPECT_TRUE(page->config()->members.front().permissions.canEdit);
  EXPECT_TRUE(backend.tables["shared_list_members"][0]["can_edit"].get<bool>());

  // A refused change keeps what the page showed and says why.
  settle(page->resend(page->config()->members[1]));
  EXPECT_EQ(snack(), ui::texts().shareResendSuccess());
  // Every server function now answers 403; the snack bar names the function and the status inside
  // directional isolation marks, and the page leaves its busy state.
  backend.functionStatus = [](auto&, auto&) { return 403; };
  settle(page->resend(page->config()->members[1]));
  EXPECT_EQ(snack(), ui::texts().errorWithMessage("\u2068send-invitation-email answered 403\u2069"));
  EXPECT_FALSE(page->busy());
  // The server reopens a declined invitation before its mail goes: a mail
  // that then fails still leaves the invitation open, and the page says so.
  backend.functionStatus = [this](auto&, auto&) {
    backend.tables["shared_list_members"][2]["status"] = "pending";
    return 502;
  };
  ASSERT_EQ(page->config()->members[2].status, "declined");
  settle(page->resend(page->config()->members[2]));
  EXPECT_EQ(page->config()->members[2].status, "pending");
  // Server functions succeed again for the removals below.
  backend.functionStatus = [](auto&, auto&) { return 200; };

  // A dismissed question leaves all three members; a confirmed one removes m-bob, so m-cy moves up
  // to index 1.
  answering(false, page->revoke(page->config()->members[1]));
  EXPECT_EQ(page->config()->members.size(), 3u);
  answering(true, page->revoke(page->config()->members[1]));
  ASSERT_EQ(page->config()->members.size(), 2u);
  EXPECT_EQ(page->config()->members[1].id, "m-cy");
}

// The page's own colours by role: the header band to the window's edges, the
// page behind the cards, the cards, each the palette's for the theme.
TEST_F(SharePagesTest, HeaderPageAndCardsTakeThePalettesColoursInEveryTheme) {
  shareWithMembers();
  auto* page = openSettings();
  // Pixels are read from a drawing, and a page still sliding in would be drawn over the page below
  // it.
  ASSERT_TRUE(spinUntil([&] { return !shell->navigator().get_transition_running(); }, 5000));
  Gtk::Widget* header = findNamed(*shell, "tamlo-share-header");
  Gtk::Widget* card = findNamed(*shell, "tamlo-share-member-m-bob");
  ASSERT_TRUE(header && card);
  for (const auto mode :
       {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible}) {
    world().settings.setThemeMode(mode);
    ASSERT_TRUE(tamlo::testing::waitThemeSettled(*window, mode != theme::AppThemeMode::light));
    // The palette for the mode being tested, the one the page's header, cards and background must
    // match exactly.
    const auto& palette = theme::AppPalette::forSetting(mode, false);
    const std::string name(theme::appThemeModeName(mode));
    auto shot = draw();
    // The page's corner: the band reaches the edges, with no frame of the page around it.
    EXPECT_EQ(colourAt(shot, *page, 1, 1), palette.role(theme::PaletteRole::surface2)) << name << ": header";
    EXPECT_EQ(colourAt(shot, *header, header->get_allocated_width() - 2, 1),
              palette.role(theme::PaletteRole::surface2))
        << name << ": header";
    EXPECT_EQ(colourAt(shot, *card, card->get_allocated_width() / 2, 3),
              palette.role(theme::PaletteRole::surface1))
        << name << ": card";
    // Two pixels in and three up from the window's bottom-left corner lies below the cards, where
    // only the page background shows.
    EXPECT_EQ(colourAt(shot, *window, 2, window->get_allocated_height() - 3),
              palette.role(theme::PaletteRole::bg))
        << name << ": page";
  }
  world().settings.setThemeMode(theme::AppThemeMode::light);
}

// An address is one long word; many members make a long page. Neither widens
// the page past the window, and every member keeps its remove icon in view.
TEST_F(SharePagesTest, LongAddressesAndManyMembersStayInsideTheWindow) {
  shareWithMembers();
  // An address of 90 and 60 letters with no break point inside, so only breaking inside the word
  // keeps it within the window.
  const std::string longAddress = std::string(90, 'a') + "@" + std::string(60, 'b') + ".example.org";
  auto& rows = backend.tables["shared_list_members"];
  rows.push_back(member("m-long", longAddress, "accepted", true, "2026-12-04T00:00:00Z"));
  // Thirty more pending members make the page taller than the window; with the three from
  // shareWithMembers and the long one, the config holds 34.
  for (int i = 0; i < 30; ++i)
    rows.push_back(member("m-" + std::to_string(i), "person" + std::to_string(i) + "@example.org", "pending",
                          false, "2026-11-01T00:00:00Z"));
  // Invited earlier to another list: offered, as long as it is.
  auto earlier = member("m-earlier", "z" + longAddress, "accepted", false, "2026-10-01T00:00:00Z");
  earlier["shared_list_id"] = "cfg-other";
  rows.push_back(earlier);
  auto* page = openSettings();
  ASSERT_EQ(page->config()->members.size(), 34u);
  // Thirty letters that the long member's address also contains; only the address from the other
  // config is offered, because members of this list are left out of the suggestions.
  page->setAddress(std::string(30, 'a'));
  drainMainContext();
  ASSERT_EQ(page->shownSuggestions(), std::vector<std::string>{"z" + longAddress});
  ASSERT_TRUE(spinUntil([&] { return !shell->navigator().get_transition_running(); }, 5000));
  const int width = defaultWidth();
  EXPECT_LE(minimumWidth(*page), width);
  Gtk::Widget* card = findNamed(*page, "tamlo-share-member-m-long");
  ASSERT_TRUE(card);
  // The right edge of a widget in window coordinates, compared with the window's default width.
  auto rightEdge = [&](Gtk::Widget* w) {
    int x = 0, y = 0;
    w->translate_coordinates(*window, 0, 0, x, y);
    return x + w->get_allocated_width();
  };
  auto* address = dynamic_cast<Gtk::Label*>(findNamed(*card, "tamlo-share-member-address"));
  ASSERT_TRUE(address);
  // More than one line in the label's layout means the long address was broken instead of widening
  // the card.
  EXPECT_GT(address->get_layout()->get_line_count(), 1) << "the address is broken over lines";
  Gtk::Widget* revoke = findNamed(*card, "tamlo-share-revoke");
  ASSERT_TRUE(revoke);
  EXPECT_LE(rightEdge(revoke), width) << "the remove icon is pushed out of view";
  Gtk::Widget* suggestion = findNamed(*page, "tamlo-share-suggestion");
  ASSERT_TRUE(suggestion);
  EXPECT_LE(rightEdge(suggestion), width);
  auto* scroller = tamlo::testing::findFirst<Gtk::ScrolledWindow>(*page);
  ASSERT_TRUE(scroller);
  // A scroll range larger than the page means the members scroll instead of stretching the window.
  EXPECT_GT(scroller->get_vadjustment()->get_upper(), scroller->get_vadjustment()->get_page_size())
      << "many members scroll";
  screenshots("settings-long");
}

// A change rebuilds the page's controls; the keyboard stays on the one used,
// once it is enabled again, and a typed address keeps its text unselected.
TEST_F(SharePagesTest, TheKeyboardStaysOnTheControlItUsed) {
  shareWithMembers();
  auto* page = openSettings();
  struct Case {
    std::vector<std::string> path;  // the control, inside the named part
    std::function<platform::Task<void>()> change;
  };
  // Each case names the path to a control and the change it triggers; the change rebuilds the
  // page's controls, so focus must move to the new widget found at the same path.
  const std::vector<Case> cases = {
      {{"tamlo-share-link-switch"}, [&] { return page->toggleLink(true); }},
      {{"tamlo-share-details-switch"}, [&] { return page->toggleWithDetails(true); }},
      {{"tamlo-share-member-m-ann", "tamlo-share-member-read-edit"},
       [&] { return page->setMemberReadOnly(page->config()->members.front(), false); }},
      {{"tamlo-share-member-m-bob", "tamlo-share-resend"},
       [&] { return page->resend(page->config()->members[1]); }},
  };
  auto find = [&](const std::vector<std::string>& path) { return findPath(*page, path); };
  for (const auto& c : cases) {
    Gtk::Widget* control = find(c.path);
    ASSERT_TRUE(control) << c.path.back();
    // The keyboard is put on the control before its change starts, as a click or key press on it
    // would.
    control->grab_focus();
    settle(c.change());
    // The control is disabled while the change runs, and focus can only come back once it is
    // enabled again.
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }, 5000));
    drainMainContext();
    Gtk::Widget* now = find(c.path);
    ASSERT_TRUE(now) << c.path.back();
    EXPECT_EQ(window->get_focus(), now) << c.path.back() << " lost the keyboard";
  }
  page->setAddress("dee@example.org");
  auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*page, "tamlo-share-address"));
  ASSERT_TRUE(field);
  // Focus without selecting, and the cursor put at the end by position -1, as after typing the
  // address by hand.
  field->grab_focus_without_selecting();
  field->set_position(-1);
  // Turning the link off rebuilds the page while the field holds the keyboard.
  settle(page->toggleLink(false));
  ASSERT_TRUE(spinUntil([&] { return !page->busy(); }, 5000));
  drainMainContext();
  EXPECT_EQ(window->get_focus(), field);
  int start = 0, end = 0;
  // A selected address would be replaced by the next key typed, so it must come back unselected.
  EXPECT_FALSE(field->get_selection_bounds(start, end)) << "typing on would replace the address";
}

// While a change runs, only the controls that would start another change of
// the same kind are disabled; removing, permissions, copy and renew stay.
TEST_F(SharePagesTest, WhileAChangeRunsTheHeaderSaysSoAndOnlySomeControlsWait) {
  shareWithMembers();
  auto* page = openSettings();
  // The link is switched on first, so the copy and renew controls exist for the checks below.
  settle(page->toggleLink(true));
  // From here every server call waits on the fake clock, so the resend stays running while the
  // page is inspected.
  backend.hold = true;
  auto running = platform::start(page->resend(page->config()->members[1]));
  ASSERT_TRUE(spinUntil([&] { return shown("tamlo-share-busy"); }, 5000)) << "the header's ring";
  struct Control {
    std::vector<std::string> path;
    bool enabledWhileBusy;
  };
  // The switches, the invite button and the resend of the member being resent wait for the running
  // change; removing, permissions, the invitation choice, copy and renew stay usable.
  const std::vector<Control> controls = {
      {{"tamlo-share-link-switch"}, false},
      {{"tamlo-share-details-switch"}, false},
      {{"tamlo-share-invite"}, false},
      {{"tamlo-share-member-m-bob", "tamlo-share-resend"}, false},
      {{"tamlo-share-member-m-bob", "tamlo-share-revoke"}, true},
      {{"tamlo-share-member-m-ann", "tamlo-share-member-read-edit"}, true},
      {{"tamlo-share-choice-read-edit"}, true},
      {{"tamlo-share-copy"}, true},
      {{"tamlo-share-renew"}, true},
  };
  auto find = [&](const std::vector<std::string>& path) { return findPath(*page, path); };
  for (const auto& c : controls) {
    Gtk::Widget* w = find(c.path);
    ASSERT_TRUE(w) << c.path.back();
    EXPECT_EQ(w->is_sensitive(), c.enabledWhileBusy) << c.path.back();
  }
  // Advancing the fake clock by the held 1000 lets the resend finish, after which every control is
  // enabled again and the header's ring goes.
  clock.advance(1000);
  ASSERT_TRUE(spinUntil([&] { return running.isDone(); }, 5000));
  drainMainContext();
  EXPECT_FALSE(shown("tamlo-share-busy"));
  for (const auto& c : controls) EXPECT_TRUE(find(c.path)->is_sensitive()) << c.path.back();
}

TEST_F(SharePagesTest, AFailedFirstLoadShowsAnUnsharedListAndSuggestionsSkipMembers) {
  // The config cannot be read, so the page knows no members and shows the list as never shared,
  // without a message.
  backend.failingTable = "shared_lists";
  backend.tables["shared_list_members"] = {
      member("p1", "ann@example.org", "accepted", false, "2026-11-01T00:00:00Z"),
      member("p2", "anna@example.org", "accepted", false, "2026-11-01T00:00:00Z"),
      member("p3", "bert@example.org", "accepted", false, "2026-11-01T00:00:00Z")};
  auto* page = openSettings();
  EXPECT_FALSE(page->config());
  EXPECT_EQ(snack(), "") << "no message for a failed load";
  EXPECT_TRUE(shown("tamlo-share-link-switch"));
  // Typed in capitals with spaces around it, the text is matched trimmed and without case: it
  // finds the two addresses that begin with "ann" and not the third, and none is skipped as a
  // member since no config was read.
  page->setAddress(" ANN ");
  drainMainContext();
  EXPECT_EQ(page->shownSuggestions(), (std::vector<std::string>{"ann@example.org", "anna@example.org"}));
  EXPECT_TRUE(shown("tamlo-share-suggestion"));
}

class ShareTokenPageTest : public SharePagesTest {
 protected:
  // Installs the answer of the token lookup, then pushes a link page for the token "TOKEN" and
  // waits until it has loaded and slid in.
  ShareTokenPage* openLink(std::function<nlohmann::json(const nlohmann::json&)> answer) {
    backend.procedures["get_shared_list_by_token"] = std::move(answer);
    auto* page = Gtk::make_managed<ShareTokenPage>(service, "TOKEN");
    shell->navigator().push(page);
    EXPECT_TRUE(spinUntil([&] { return !page->loading(); }, 5000));
    // Colours are read from the screen: the page must have slid in.
    EXPECT_TRUE(spinUntil([&] { return !shell->navigator().get_transition_running(); }, 5000));
    drainMainContext();
    return page;
  }
  // One row as the token lookup returns it; a null parent becomes a JSON null, which marks the
  // shared list itself.
  static nlohmann::json row(const std::string& id, const char* parent, int order, const std::string& text,
                            bool isList = false, bool done = false, int theme = 0) {
    return {{"id", id},
            {"parent_id", parent ? nlohmann::json(parent) : nlohmann::json()},
            {"sort_order", order},
            {"text", text},
            {"is_list", isList},
            {"is_done", done},
            {"theme_index", theme}};
  }
};

TEST_F(ShareTokenPageTest, EachOutcomeShowsItsOwnView) {
  struct Case {
    std::string name;
    std::function<nlohmann::json(const nlohmann::json&)> answer;
    std::string view;
  };
  // A null answer and an empty array both mean the token matches nothing; the list with no entries
  // is the empty view; a thrown failure and a row without an id both end in the error view.
  const std::vector<Case> cases = {
      {"null", [](auto&) { return nlohmann::json(); }, "tamlo-token-not-found"},
      {"no rows", [](auto&) { return nlohmann::json::array(); }, "tamlo-token-not-found"},
      {"list alone", [](auto&) { return nlohmann::json::array({row("L", nullptr, 0, "Empty")}); },
       "tamlo-token-empty"},
      {"failure", [](auto&) -> nlohmann::json { throw std::runtime_error("backend down"); },
       "tamlo-token-error"},
      {"row without id",
       [](auto&) {
         return nlohmann::json::array({{{"text", "x"}}});
       },
       "tamlo-token-error"},
  };
  for (const auto& c : cases) {
    auto* page = openLink(c.answer);
    EXPECT_TRUE(shown(c.view, page)) << c.name;
    auto* title = dynamic_cast<Gtk::Label*>(findNamed(*page, "tamlo-token-title"));
    ASSERT_TRUE(title);
    // Only the empty list shows a title, and it is wrapped in directional isolation as text from
    // outside; every other outcome leaves the title empty.
    EXPECT_EQ(std::string(title->get_text()), c.name == "list alone" ? isolatedOutsideText("Empty") : "")
        << c.name;
    // Each link page is popped before the next case, so named widgets are never found on an
    // earlier page.
    shell->navigator().pop();
    drainMainContext();
  }
}

// Long words in a title or a failure's text are broken or cut inside the
// page; none widens it past the window.
TEST_F(ShareTokenPageTest, LongTitlesAndFailuresStayInsideThePage) {
  const std::string longWord(300, 'x');
  struct Case {
    std::string name;
    std::function<nlohmann::json(const nlohmann::json&)> answer;
  };
  const std::vector<Case> cases = {
      {"entries",
       [&](auto&) {
         // A list, a task, a sub-list and a done task all titled with one 300-letter word, so
         // every kind of entry row is measured.
         return nlohmann::json::array({row("L", nullptr, 0, longWord, true), row("t", "L", 0, longWord),
                                       row("s", "L", 1, longWord, true),
                                       row("d", "L", 2, longWord, false, true)});
       }},
      {"failure",
       [&](auto&) -> nlohmann::json { throw std::runtime_error("connection failed: " + longWord); }},
  };
  for (const auto& c : cases) {
    auto* page = openLink(c.answer);
    EXPECT_LE(minimumWidth(*page), defaultWidth()) << c.name;
    if (c.name == "failure") screenshots("token-failure");
    shell->navigator().pop();
    drainMainContext();
  }
  // Not found shows the app's broken-link icon.
  auto* page = openLink([](auto&) { return nlohmann::json(); });
  EXPECT_TRUE(iconFound(findNamed(*page, "tamlo-token-not-found")));
  screenshots("token-not-found");
}

TEST_F(ShareTokenPageTest, EntriesRunFromTheTopColourToTheBottomAndDoneRowsAreDarker) {
  auto* page = openLink([](auto&) {
    // The list uses theme index 19; its direct entries are given out of order, and "deep" sits
    // inside the sub-list.
    return nlohmann::json::array({row("L", nullptr, 0, "Trip", true, false, 19),
                                  row("c", "L", 2, "Tickets", false, true),  // done, last
                                  row("sub", "L", 1, "Packing", true, false, 4), row("a", "L", 0, "Passport"),
                                  row("deep", "sub", 0, "Socks")});
  });
  // Three items: the list's direct entries only, without the entry inside the sub-list.
  ASSERT_EQ(page->view().items.size(), 3u);
  EXPECT_TRUE(shown("tamlo-token-entry-a"));
  EXPECT_FALSE(shown("tamlo-token-entry-deep")) << "only the list's direct entries";
  const auto& pair = theme::nodeGradientAt(1);  // 19 modulo 18
  // Entries sort by order, so "a" (order 0) is the first and is drawn in the gradient's top
  // colour.
  EXPECT_EQ(colourAtEndOf("tamlo-token-entry-a"), pair.top);
  EXPECT_TRUE(iconFound(findNamed(*page, "tamlo-token-entry-c"))) << "the done task's check circle";
  // "c" has the highest order and is done, so it is the last entry, drawn in shareTokenDoneColor
  // of the gradient's bottom colour.
  const uint32_t lastDone = colourAtEndOf("tamlo-token-entry-c");
  EXPECT_EQ(lastDone, shareTokenDoneColor(pair.bottom));
  // Darker is checked as a smaller sum of the red, green and blue bytes than the undarkened bottom
  // colour.
  EXPECT_LT((lastDone >> 16 & 0xFF) + (lastDone >> 8 & 0xFF) + (lastDone & 0xFF),
            (pair.bottom >> 16 & 0xFF) + (pair.bottom >> 8 & 0xFF) + (pair.bottom & 0xFF));
  screenshots("token-page");
}

class SharedListPageTest : public SharePagesTest {
 protected:
  void SetUp() override {
    // The base SetUp may skip the test without a display; GTEST_SKIP only returns from the base,
    // so this SetUp must return too before touching the sender.
    SharePagesTest::SetUp();
    if (IsSkipped()) return;
    // Outbox entries of the shared-rows kind are sent by the service; without this the sender
    // would have no way to push the pages' kept changes.
    sender.registerKind(kSharedRowsKind, [this](const sync::OutboxEntry& e) { return service.sendKept(e); });
    // The root page's word for a refusal.
    sender.setRefusalHandler([this](const sync::OutboxEntry&, const std::string& text) {
      widgets::SnackBar bar;
      bar.text = text;
      widgets::showSnackBarSafely(&shell->snackBars(), std::move(bar));
    });
    sender.setAccount("me");
    // Every fetch of a shared list's tree returns the list with the task "Milk" and the sub-list
    // "Sub", whatever list id was asked for.
    backend.procedures["get_shared_list_tree"] = [](const nlohmann::json& args) {
      const std::string list = args["p_list_id"];
      return nlohmann::json::array(
          {{{"id", list}, {"parent_id", "root"}, {"text", "Shared"}, {"is_list", true}},
           {{"id", "task"}, {"parent_id", list}, {"text", "Milk"}, {"sort_order", 0}},
           {{"id", "sub"}, {"parent_id", list}, {"text", "Sub"}, {"is_list", true}}});
    };
  }
  // The membership's description as the shared lists section would hand it over: owner "owner-1",
  // and either read and edit or read-only rights.
  models::SharedListMeta meta(bool canEdit) const {
    models::SharedListMeta m;
    m.id = "membership";
    m.listId = "L";
    m.ownerId = "owner-1";
    m.ownerEmail = "owner@example.org";
    m.listTitle = "Shared";
    m.permissions = canEdit ? models::SharePermissions::readAndEdit() : models::SharePermissions::readOnly();
    return m;
  }
  // Opens the shared list through openSharedList with the given rights; leaving counts into `left`
  // and closing into `closed`. Returns the top page cast to a shared list page, which is null when
  // the open pushed nothing.
  SharedListPage* open(bool canEdit) {
    SharedListPageDependencies deps{
        service, ListDependencies{world().settings, world().teams, clock, world().state, {}},
        [this] { ++left; }};
    runSync(openSharedList(*shell, std::move(deps), meta(canEdit), [this] { ++closed; }));
    drainMainContext();
    return dynamic_cast<SharedListPage*>(shell->navigator().top());
  }
  // The push calls the backend recorded, counting those whose procedure threw, which the offline
  // tests rely on.
  std::size_t pushesSent() const { return backend.callsOf("rpc", "push_shared_list_rows").size(); }
  // The rows of the last push, as written.
  std::vector<nlohmann::json> lastPushedRows() const { return pushedRowsFrom(pushesSent() - 1); }
  // The rows of every push from the given one on.
  std::vector<nlohmann::json> pushedRowsFrom(std::size_t first) const {
    const auto calls = backend.callsOf("rpc", "push_shared_list_rows");
    std::vector<nlohmann::json> rows;
    for (std::size_t i = first; i < calls.size(); ++i)
      for (const auto& item : calls[i].body["p_rows"]) rows.push_back(item["row"]);
    return rows;
  }
  // Searches only the direct children of the node the page shows; a moved task is no longer found
  // here.
  TodoNodePtr childOf(SharedListPage& page, const std::string& id) {
    for (const auto& c : page.list().state().node()->children)
      if (c->id == id) return c;
    return nullptr;
  }

  // How many times the leave and the close callbacks of the last opened page have run.
  int left = 0, closed = 0;
};

TEST_F(SharedListPageTest, EveryEditRoadFollowsTheMembershipsRights) {
  // Both rights are run in one test, each on a page opened fresh; the pops at the end of each turn
  // clear the stack.
  for (const bool canEdit : {false, true}) {
    auto* page = open(canEdit);
    ASSERT_TRUE(page) << canEdit;
    TodoListPageState& state = page->list().state();
    const TodoNodePtr task = childOf(*page, "task");
    ASSERT_TRUE(task);
    EXPECT_EQ(state.canEdit(*task), canEdit);
    EXPECT_EQ(state.canAddHere(), canEdit);
    // The page never offers deleting, with either right, because a shared push never deletes.
    EXPECT_FALSE(state.canDelete()) << "a shared push never deletes, so no delete road";
    EXPECT_FALSE(state.rowControls(*task, false).showDelete) << "nor a delete button on the rows";
    EXPECT_FALSE(shown("tamlo-row-delete-Milk", page));
    EXPECT_TRUE(shown(canEdit ? "tamlo-shared-chip-editable" : "tamlo-shared-chip-read-only"));
    // The strip is the list's first section: under the list's title, over its rows.
    auto top = [&](const std::string& name) {
      int x = 0, y = 0;
      findNamed(*page, name)->translate_coordinates(*window, 0, 0, x, y);
      return y;
    };
    // On a busy machine the rows may be laid out a few turns later.
    spinUntil([&] { return top("tamlo-row-Milk") >= 0 && top("tamlo-shared-by-banner") >= 0; }, 5000);
    EXPECT_LT(top("tamlo-list-title"), top("tamlo-shared-by-banner"));
    EXPECT_LT(top("tamlo-shared-by-banner"), top("tamlo-row-Milk"));
    if (!canEdit) screenshots("shared-list-read-only");
    // A rename through the state's own road: it changes the text only when the member may edit.
    state.startRename(task);
    state.commitRename("Oat milk");
    EXPECT_EQ(task->text, canEdit ? "Oat milk" : "Milk");
    // A sub-list opened from here keeps the same rights.
    page->list().pushList(childOf(*page, "sub"));
    drainMainContext();
    auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().top());
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->state().canAddHere(), canEdit);
    // pop returns false once nothing more can be popped, so the loop empties the stack down to the
    // root.
    while (shell->navigator().pop()) {
    }
    drainMainContext();
  }
}

// A task's page moves it with the list's own picker, inside the fetched tree,
// and only for a member who may edit; the move is pushed as the owner's row.
TEST_F(SharedListPageTest, ATasksPageMovesItWithinTheListOnlyWhereTheRightsAllow) {
  for (const bool canEdit : {false, true}) {
    SCOPED_TRACE(canEdit ? "may edit" : "read only");
    auto* page = open(canEdit);
    ASSERT_TRUE(page);
    const TodoNodePtr task = childOf(*page, "task");
    // Highlighting the task and pressing Enter opens its detail page on top of the navigator.
    page->list().state().setHighlightedId(task->id);
    page->list().state().handleKey({ListKey::enter});
    drainMainContext();
    auto* detailPage = dynamic_cast<detail::DetailPage*>(shell->navigator().top());
    ASSERT_TRUE(detailPage);
    // The detail page offers a move only to a member who may edit; for read-only the action is
    // empty.
    const auto& move = detailPage->state().options().onMove;
    ASSERT_EQ(static_cast<bool>(move), canEdit);
    if (canEdit) {
      move();
      ASSERT_TRUE(spinUntil([&] { return findNamed(*shell, "tamlo-move-picker") != nullptr; }, 5000));
      // The list the task already sits in is offered but disabled.
      EXPECT_FALSE(findNamed(*shell, "tamlo-move-root")->get_sensitive()) << "its own place";
      auto* sub = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-move-Sub"));
      ASSERT_TRUE(sub);
      const auto before = pushesSent();
      sub->clicked();
      // Moving pushes at least one more call, and the page's unsent count returning to 0 means the
      // push was accepted.
      ASSERT_TRUE(spinUntil([&] { return pushesSent() > before && page->unsent() == 0; }, 5000));
      EXPECT_EQ(childOf(*page, "sub")->children.front(), task);
      EXPECT_FALSE(childOf(*page, "task"));
      const auto rows = pushedRowsFrom(before);
      // Among every row pushed since the click, the task's row must carry the sub-list as parent
      // and the owner's id as user.
      const auto moved =
          std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r["id"] == "task"; });
      ASSERT_NE(moved, rows.end());
      EXPECT_EQ((*moved)["parent_id"], "sub");
      EXPECT_EQ((*moved)["user_id"], "owner-1");
    }
    while (shell->navigator().pop()) {
    }
    drainMainContext();
  }
}

// Kept in the turn of the edit; a network failure keeps it without a word,
// and the connection's return sends it as the owner's row.
TEST_F(SharedListPageTest, ChangesAreKeptAtOnceAndSentAsTheOwnersRowsWhenTheBackendIsBack) {
  auto* page = open(true);
  ASSERT_TRUE(page);
  TodoListPageState& state = page->list().state();
  const TodoNodePtr task = childOf(*page, "task");
  // Every push now throws, as with no connection.
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
    throw std::runtime_error("offline");
  };
  state.startRename(task);
  state.commitRename("Bread");
  // The change is counted as unsent in the same turn as the rename, before the sender has made any
  // call.
  EXPECT_EQ(page->unsent(), 1u) << "kept before any request starts";
  // Waits for the one failed push to end; the sender's backoff runs on the system clock and is not
  // waited for here.
  ASSERT_TRUE(spinUntil([&] { return pushesSent() == 1 && !sender.sending(kSharedRowsKind, "L"); }, 5000));
  EXPECT_EQ(page->unsent(), 1u) << "a network failure keeps it";
  EXPECT_FALSE(shell->snackBars().isShowing()) << "and says nothing: nothing was lost";

  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) {
    return nlohmann::json::object();
  };
  // kick makes the sender try again at once; exactly two pushes in all shows that no retry ran in
  // between.
  sender.kick();
  ASSERT_TRUE(spinUntil([&] { return page->unsent() == 0; }, 5000));
  ASSERT_EQ(pushesSent(), 2u);
  const auto rows = lastPushedRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["text"], "Bread");
  EXPECT_EQ(rows[0]["user_id"], "owner-1") << "the owner's rows, also when a member pushes";
}

// Closed while the backend is away, the page's change stays kept: a page
// opened again shows it over the fetched rows, and it goes once the backend
// is back, with no page open.
TEST_F(SharedListPageTest, AChangeMadeOfflineOutlivesItsPageAndShowsWhenTheListIsOpenedAgain) {
  auto* page = open(true);
  ASSERT_TRUE(page);
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
    throw std::runtime_error("offline");
  };
  page->list().state().startRename(childOf(*page, "task"));
  page->list().state().commitRename("Oat milk");
  // The page is closed while the push is failing, so only the service's outbox still holds the
  // change.
  shell->navigator().pop();
  drainMainContext();
  ASSERT_TRUE(spinUntil([&] { return pushesSent() >= 1 && !sender.sending(kSharedRowsKind, "L"); }, 5000));
  EXPECT_EQ(service.unsentCount("L"), 1u) << "kept after the page went";

  page = open(true);
  ASSERT_TRUE(page);
  // The backend's tree still says "Milk"; the reopened page lays the kept rename over the fetched
  // rows.
  EXPECT_EQ(childOf(*page, "task")->text, "Oat milk") << "the fetch does not hold it yet; the page shows it";
  shell->navigator().pop();
  drainMainContext();

  // With pushes working and no page open, a kick sends the kept rename and the service's unsent
  // count drops to 0.
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) {
    return nlohmann::json::object();
  };
  sender.kick();
  ASSERT_TRUE(spinUntil([&] { return service.unsentCount("L") == 0; }, 5000));
  EXPECT_EQ(lastPushedRows().at(0)["text"], "Oat milk");
}

// The owner starred the task after the member's page read it; the member's
// rename is merged onto the stored row, and the page shows both.
TEST_F(SharedListPageTest, AnOwnersChangeToTheSameRowIsMergedAndShown) {
  auto* page = open(true);
  ASSERT_TRUE(page);
  int calls = 0;
  // The first push is answered with the task skipped as stale, carrying the stored row with the
  // owner's star; every later push succeeds. The check inside proves that the first push carried
  // the text the page had read as its base.
  backend.procedures["push_shared_list_rows"] = [&](const nlohmann::json& args) -> nlohmann::json {
    if (calls++ > 0) return nlohmann::json::object();
    nlohmann::json stored = {{"id", "task"},        {"user_id", "owner-1"},
                             {"parent_id", "L"},    {"sort_order", 0},
                             {"text", "Milk"},      {"is_done", false},
                             {"is_favorite", true}, {"updated_at", "2023-11-14T22:13:00.000Z"}};
    EXPECT_EQ(args["p_rows"][0]["base"]["text"], "Milk");
    return {{"skipped", {{{"id", "task"}, {"reason", "stale"}, {"row", stored}}}}};
  };
  page->list().state().startRename(childOf(*page, "task"));
  page->list().state().commitRename("Oat milk");
  ASSERT_TRUE(spinUntil([&] { return page->unsent() == 0; }, 5000));
  // Two pushes: the refused one and the merged row sent again with the member's text and the
  // owner's star.
  ASSERT_EQ(pushesSent(), 2u);
  EXPECT_EQ(lastPushedRows().at(0)["text"], "Oat milk");
  EXPECT_EQ(lastPushedRows().at(0)["is_favorite"], true);
  const TodoNodePtr task = childOf(*page, "task");
  EXPECT_EQ(task->text, "Oat milk");
  EXPECT_TRUE(task->isFavorite) << "the owner's star is taken in";
  EXPECT_FALSE(shell->snackBars().isShowing()) << "nothing of the member's was lost";
}

TEST_F(SharedListPageTest, AnEditRightTakenAwayIsSaidInTheUsersWordsAndNothingIsPushedAfter) {
  auto* page = open(true);
  ASSERT_TRUE(page);
  TodoListPageState& state = page->list().state();
  // A sub-list opened while the member could still edit keeps its old rights.
  page->list().pushList(childOf(*page, "sub"));
  drainMainContext();
  auto* sub = dynamic_cast<TodoListPage*>(shell->navigator().top());
  ASSERT_TRUE(sub);
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
    // A 403 with this code and message is how the backend refuses a change from a member who may
    // now only read.
    throw platform::backend::RestError(403, "42501", "this shared list is read-only for you");
  };
  state.startRename(childOf(*page, "task"));
  state.commitRename("Bread");
  ASSERT_TRUE(spinUntil([&] { return shell->snackBars().isShowing(); }, 5000));
  EXPECT_EQ(snack(), ui::texts().sharedListNowReadOnly());
  // The refused rename is taken back, so the task shows its stored text again.
  ASSERT_TRUE(
      spinUntil([&] { return childOf(*page, "task") && childOf(*page, "task")->text == "Milk"; }, 5000))
      << "the refused change goes from view: the row is as stored";
  EXPECT_EQ(page->unsent(), 0u) << "no retry can pass, so none is kept";
  EXPECT_FALSE(state.canAddHere());
  EXPECT_FALSE(state.canEdit(*childOf(*page, "task")));
  EXPECT_TRUE(findNamed(*page, "tamlo-shared-chip-read-only"));
  EXPECT_FALSE(findNamed(*page, "tamlo-shared-chip-editable"));

  // Reorders on both pages and closing them all must start no push: the sub-list learns of the
  // lost right as well.
  const auto before = pushesSent();
  sub->state().reorderTasks(0, 0);
  state.reorderTasks(0, 0);
  while (shell->navigator().pop()) {
  }
  drainMainContext();
  EXPECT_EQ(pushesSent(), before) << "a member who may only read never pushes, not even on close";
}

// A star set before the app knew of the lost right is refused, said and
// taken back; a read of the user's shares hands the open page its fresh
// rights, and a list no longer shared closes with every page above it.
TEST_F(SharedListPageTest, RightsFoundByAReadApplyAtOnceAndARevokedListCloses) {
  // A stored config and an accepted membership for "me" that still grants editing, which the read
  // of the user's shares will find.
  backend.tables["shared_lists"] = {{{"id", "cfg"}, {"list_id", "L"}, {"owner_id", "owner-1"}}};
  auto row = member("membership", "me@x.org", "accepted", true, "2026-12-01T00:00:00Z");
  row["member_id"] = "me";
  backend.tables["shared_list_members"] = {row};
  auto* page = open(true);
  ASSERT_TRUE(page);
  TodoListPageState& state = page->list().state();
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
    throw platform::backend::RestError(403, "42501", "this shared list is read-only for you");
  };
  // The star is refused by the backend's 403, said, and taken back from the row.
  state.toggleFavorite(childOf(*page, "task"));
  ASSERT_TRUE(spinUntil([&] { return snack() == ui::texts().sharedListNowReadOnly(); }, 5000)) << snack();
  ASSERT_TRUE(spinUntil([&] { return !childOf(*page, "task")->isFavorite; }, 5000)) << "the star goes back";
  EXPECT_FALSE(state.canEdit(*childOf(*page, "task")));

  // Reads the user's shares through the service and drains, so the pages get the read's rights.
  auto readShares = [&] {
    runSync(service.getSharedWithMeDetails());
    drainMainContext();
  };
  // The membership read still grants editing, so the rights the refusal took are given back to the
  // open page.
  readShares();
  EXPECT_TRUE(state.canAddHere()) << "the membership still grants editing: the read gives it back";
  EXPECT_TRUE(state.canEdit(*childOf(*page, "task")));
  EXPECT_TRUE(findNamed(*page, "tamlo-shared-chip-editable"));

  // With both rights cleared in the stored membership, the next read makes the page read-only.
  backend.tables["shared_list_members"][0]["can_edit"] = false;
  backend.tables["shared_list_members"][0]["can_create"] = false;
  readShares();
  EXPECT_FALSE(state.canAddHere());
  EXPECT_FALSE(state.canEdit(*childOf(*page, "task")));
  EXPECT_TRUE(findNamed(*page, "tamlo-shared-chip-read-only"));

  // The root, the shared page and its sub-list make a depth of 3.
  page->list().pushList(childOf(*page, "sub"));
  drainMainContext();
  ASSERT_EQ(shell->navigator().depth(), 3u);
  // With no membership left, the read closes the shared page and everything above it, down to the
  // root, and runs the close callback once.
  backend.tables["shared_list_members"].clear();
  readShares();
  EXPECT_EQ(snack(), ui::texts().sharedListAccessRevoked());
  EXPECT_EQ(shell->navigator().depth(), 1u) << "nothing of the list stays in view";
  EXPECT_EQ(closed, 1);
}

// Escape undoes while the undo offer stands and goes back after it: only the
// undo is a change, and only a change meets the right taken meanwhile.
TEST_F(SharedListPageTest, AfterARightIsTakenOnlyAnUnsavedChangeIsRefusedAndSaid) {
  for (const bool offerPassed : {true, false}) {
    auto* page = open(true);
    ASSERT_TRUE(page);
    TodoListPageState& state = page->list().state();
    // Pushes succeed at first, so completing the task is sent and the offer to undo it stands.
    backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) { return nlohmann::json(); };
    ASSERT_TRUE(state.toggle(childOf(*page, "task")));
    ASSERT_TRUE(spinUntil([&] { return page->unsent() == 0; }, 5000));
    // From here every push is refused as read-only, as if the right were taken meanwhile.
    backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
      throw platform::backend::RestError(403, "42501", "this shared list is read-only for you");
    };
    const auto before = pushesSent();
    // Advancing the fake clock by 11000 ends the undo offer in the first run; the second run
    // leaves it standing.
    if (offerPassed) clock.advance(11'000);
    drainMainContext();
    const TodoNodePtr task = childOf(*page, "task");
    // Escape undoes the completion while the offer stands, which is a change and is pushed and
    // refused; once the offer has passed it only goes back.
    state.handleKey(ListKeyEvent{ListKey::escape});
    drainMainContext();
    if (offerPassed) {
      EXPECT_EQ(pushesSent(), before) << "nothing was changed, so nothing is pushed";
      EXPECT_NE(snack(), ui::texts().sharedListNowReadOnly());
    } else {
      ASSERT_TRUE(spinUntil([&] { return snack() == ui::texts().sharedListNowReadOnly(); }, 5000)) << snack();
      EXPECT_FALSE(task->isDone) << "the undone completion stays in view, said to be unsaved";
      EXPECT_FALSE(state.canEdit(*task));
    }
    while (shell->navigator().pop()) {
    }
    drainMainContext();
    // One extra push in the run where Escape undid, none otherwise, and closing the pages adds
    // none.
    EXPECT_EQ(pushesSent(), before + (offerPassed ? 0 : 1)) << "closing the page pushes nothing more";
  }
}

TEST_F(SharedListPageTest, LeavingAsksAndARefusalIsSaidWhileAListThatCannotBeFetchedIsNotOpened) {
  auto* page = open(false);
  ASSERT_TRUE(page);
  // A dismissed question leaves nothing; a confirmed one without a membership row for "me" changes
  // nothing, so the leave callback is not run and the failure is said.
  answering(false, page->leave());
  EXPECT_EQ(left, 0);
  answering(true, page->leave());
  EXPECT_EQ(left, 0) << "no membership row was changed";
  EXPECT_NE(snack(), "");
  // With a membership row for "me", leaving is allowed: its status becomes "left" and the callback
  // runs once.
  backend.tables["shared_list_members"] = {
      {{"id", "membership"}, {"member_id", "me"}, {"status", "accepted"}}};
  answering(true, page->leave());
  EXPECT_EQ(left, 1);
  EXPECT_EQ(backend.tables["shared_list_members"][0]["status"], "left");

  while (shell->navigator().pop()) {
  }
  drainMainContext();
  // A tree that comes back empty cannot be shown, so the open pushes no page and says it could not
  // open the list, its title wrapped in isolation marks.
  backend.procedures["get_shared_list_tree"] = [](const nlohmann::json&) { return nlohmann::json::array(); };
  const auto depth = shell->navigator().depth();
  open(true);
  EXPECT_EQ(shell->navigator().depth(), depth);
  EXPECT_EQ(snack(), ui::texts().openError("\u2068Shared\u2069"));
}

class SharedListsSectionTest : public SharePagesTest {
 protected:
  void SetUp() override {
    SharePagesTest::SetUp();
    if (IsSkipped()) return;
    backend.tables["shared_lists"] = {{{"id", "cfg"}, {"list_id", "L"}, {"owner_id", "owner-1"}}};
    backend.tables["todos"] = {{{"id", "L"},
                                {"user_id", "owner-1"},
                                {"text", "Groceries"},
                                {"is_deleted", false},
                                {"theme_index", 3}}};
    backend.procedures["get_shared_list_owners"] = [](const nlohmann::json&) {
      return nlohmann::json::array({{{"id", "owner-1"}, {"email", "owner@example.org"}}});
    };
    // Two memberships for the same address: m-old accepted with "me" as member and allowed to
    // edit, m-new pending, read-only and not yet tied to an account.
    auto joined = member("m-old", "me@x.org", "accepted", true, "2026-12-01T00:00:00Z");
    joined["member_id"] = "me";
    auto invited = member("m-new", "me@x.org", "pending", false, "2026-12-02T00:00:00Z");
    invited["member_id"] = nullptr;
    backend.tables["shared_list_members"] = {joined, invited};
    // The stand-in's procedure: what is still pending, with its list and sender.
    backend.procedures["get_pending_shared_invitations"] = [this](const nlohmann::json&) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& m : backend.tables["shared_list_members"]) {
        if (m["status"] != "pending") continue;
        out.push_back({{"id", m["id"]},
                       {"list_id", "L"},
                       {"owner_id", "owner-1"},
                       {"owner_email", "owner@example.org"},
                       {"list_title", "Groceries"},
                       {"can_view_details", true},
                       {"can_create", m["can_create"]},
                       {"can_edit", m["can_edit"]}});
      }
      return out;
    };
    // The section opens a list by recording its membership id, records every drag start and end,
    // records how many lists each read hands to the tasks pane, and asks for the carrying scroll,
    // which stays empty until carryInRootList sets it.
    section = std::make_unique<SharedListsSection>(SharedListsSectionDependencies{
        service, *preferences, [this](const models::SharedListMeta& meta) { opened.push_back(meta.id); },
        [this](bool active) { dragStates.push_back(active); },
        [this](const std::vector<models::SharedListMeta>& lists) { readLists.push_back(lists.size()); },
        [this] { return carrierScroll; }});
    // A plain root holding the invitation strips above a placeholder and the lists below it,
    // pushed on the shell.
    auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    root->pack_start(section->invitations(), false, false);
    root->pack_start(*Gtk::make_managed<Gtk::Label>("the list"), true, true);
    root->pack_end(section->lists(), false, false);
    shell->navigator().push(root);
    root->show();
    // The first read; every test here starts after it, which is why readLists already holds one
    // entry.
    settle(section->reload());
  }
  // The window and its widgets go first while the section still exists; the section is destroyed
  // after.
  void TearDown() override {
    SharePagesTest::TearDown();
    section.reset();
  }
  // Clicks a named button and waits for what it started.
  void press(const std::string& name, const std::function<bool()>& done, std::optional<bool> answer = {}) {
    auto* button = dynamic_cast<Gtk::Button*>(findNamed(*shell, name));
    ASSERT_TRUE(button) << name;
    button->clicked();
    if (answer) {
      ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 5000));
      shell->answerDialog(*answer);
    }
    ASSERT_TRUE(spinUntil(done, 5000)) << name;
    drainMainContext();
  }

  // The root's list page with these rows, carrying the section as the root
  // page places it: the strips over the rows, the shared lists after the done rows.
  TodoListPage* carryInRootList(std::vector<TodoNodePtr> children, bool showDone = false) {
    TodoListPage::Options options;
    options.node = makeEmptyRoot();
    options.node->children = std::move(children);
    options.isRoot = true;
    auto* list = Gtk::make_managed<TodoListPage>(
        options, ListDependencies{world().settings, world().teams, clock, world().state, {}, nullptr});
    list->state().setShowDone(showDone);
    auto& strips = section->invitations();
    strips.get_parent()->remove(strips);
    list->addBanner(strips);
    auto& lists = section->lists();
    lists.get_parent()->remove(lists);
    list->setSharedSection(lists);
    carrierScroll = list->verticalAdjustment();
    shell->navigator().push(list);
    EXPECT_TRUE(
        spinUntil([&] { return !shell->navigator().get_transition_running() && lists.get_mapped(); }, 5000));
    drainMainContext();
    return list;
  }
  // Where a named widget's top stands among the list's rows; none when it is not shown.
  std::optional<int> topOf(const std::string& name) {
    Gtk::Widget* w = findNamed(*shell, name);
    if (!w || !w->get_mapped()) return std::nullopt;
    return w->get_allocation().get_y();
  }
  // Top plus allocated height; none when the widget is not shown.
  std::optional<int> bottomOf(const std::string& name) {
    const auto top = topOf(name);
    if (!top) return std::nullopt;
    return *top + findNamed(*shell, name)->get_allocated_height();
  }

  // In-memory preferences; the drag tests read the stored order of the shared lists from here.
  std::shared_ptr<platform::PreferenceStore> preferences = platform::makeInMemoryPreferenceStore();
  Glib::RefPtr<Gtk::Adjustment> carrierScroll;
  std::unique_ptr<SharedListsSection> section;
  std::vector<std::string> opened;
  std::vector<bool> dragStates;
  std::vector<std::size_t> readLists;  // what each read handed on to the tasks pane
};

TEST_F(SharedListsSectionTest, AnAcceptedInvitationBecomesARowAndADeclinedOneGoes) {
  EXPECT_EQ(readLists, std::vector<std::size_t>{1}) << "the tasks pane gets the section's one read";
  // One select of the members table serves both the invitations and the lists, and its lists are
  // handed to the tasks pane once.
  EXPECT_EQ(backend.callsOf("select", "shared_list_members").size(), 1u);
  EXPECT_TRUE(shown("tamlo-shared-invitation-m-new"));
  EXPECT_TRUE(shown("tamlo-shared-row-m-old"));
  EXPECT_TRUE(shown("tamlo-shared-row-editable"));
  screenshots("root-section");
  ui::setTextsLocale("de");
  section->relabel();
  screenshots("root-section-de");
  ui::setTextsLocale("en");
  section->relabel();

  // Accepting ties the pending row to "me" and makes it accepted, so it moves from the strips to
  // the rows with its own read-only rights.
  press("tamlo-shared-invitation-accept-m-new", [&] { return section->shownInvitations().empty(); });
  EXPECT_EQ(backend.tables["shared_list_members"][1]["status"], "accepted");
  EXPECT_EQ(backend.tables["shared_list_members"][1]["member_id"], "me");
  ASSERT_EQ(section->shownLists().size(), 2u);
  EXPECT_FALSE(shown("tamlo-shared-invitations"));
  EXPECT_TRUE(shown("tamlo-shared-row-read-only")) << "the accepted share's own rights";

  // A late pending invitation appears only after a reload; declining it removes the strip and adds
  // no row.
  backend.tables["shared_list_members"].push_back(
      member("m-late", "me@x.org", "pending", false, "2026-12-04"));
  settle(section->reload());
  ASSERT_EQ(section->shownInvitations().size(), 1u);
  press("tamlo-shared-invitation-decline-m-late", [&] { return section->shownInvitations().empty(); });
  EXPECT_EQ(backend.tables["shared_list_members"].back()["status"], "declined");
  EXPECT_EQ(section->shownLists().size(), 2u) << "a declined share lists nothing";
}

// An owner's address or a title of one long word wraps inside the strip
// rather than widening the list screen.
TEST_F(SharedListsSectionTest, ALongInvitationStaysInsideTheWindow) {
  const std::string longWord(150, 'w');
  // The only pending invitation has a title of 150 letters and an owner address built on the same
  // word.
  backend.procedures["get_pending_shared_invitations"] = [&](const nlohmann::json&) {
    return nlohmann::json::array({{{"id", "m-long"},
                                   {"list_id", "L"},
                                   {"owner_id", "owner-1"},
                                   {"owner_email", longWord + "@example.org"},
                                   {"list_title", longWord},
                                   {"can_view_details", true},
                                   {"can_create", false},
                                   {"can_edit", false}}});
  };
  settle(section->reload());
  ASSERT_TRUE(shown("tamlo-shared-invitation-m-long"));
  EXPECT_LE(minimumWidth(section->invitations()), defaultWidth());
  EXPECT_TRUE(shown("tamlo-shared-invitation-accept-m-long"));
}

// An owner without an address is named in words, never by the account id.
TEST_F(SharedListsSectionTest, AnInvitationFromAnOwnerWithoutAddressShowsNoId) {
  // An owner without an address; the strip must name the owner in words rather than show the id
  // "owner-7f3a".
  backend.procedures["get_pending_shared_invitations"] = [&](const nlohmann::json&) {
    return nlohmann::json::array({{{"id", "m-anon"},
                                   {"list_id", "L"},
                                   {"owner_id", "owner-7f3a"},
                                   {"owner_email", nullptr},
                                   {"list_title", "Groceries"},
                                   {"can_view_details", true},
                                   {"can_create", false},
                                   {"can_edit", false}}});
  };
  settle(section->reload());
  auto* strip = dynamic_cast<Gtk::Container*>(findNamed(*shell, "tamlo-shared-invitation-m-anon"));
  ASSERT_TRUE(strip);
  // The strip's text is the last label found among its direct children.
  std::string text;
  for (auto* child : strip->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) text = label->get_text();
  EXPECT_EQ(text, ui::texts().sharedInvitationBodyUnknownOwner("\u2068Groceries\u2069"));
}

// A title or address from the owner with thousands of marks on one letter is
// drawn through the display cap, on the rows and on the invitation strips.
TEST_F(SharedListsSectionTest, TitlesAndAddressesFromOthersAreDrawnCapped) {
  std::string marks;
  // 8000 combining accents on one letter, in the list's title and in the owner's address.
  for (int i = 0; i < 8000; ++i) marks += "\u0301";
  backend.tables["todos"][0]["text"] = "G" + marks;
  backend.procedures["get_shared_list_owners"] = [&](const nlohmann::json&) {
    return nlohmann::json::array({{{"id", "owner-1"}, {"email", "o" + marks + "@example.org"}}});
  };
  // Keeps the procedure installed in SetUp and wraps it, so the same pending rows come back with
  // the marked title and address.
  auto pending = backend.procedures["get_pending_shared_invitations"];
  backend.procedures["get_pending_shared_invitations"] = [&, pending](const nlohmann::json& args) {
    auto rows = pending(args);
    for (auto& row : rows) {
      row["list_title"] = "G" + marks;
      row["owner_email"] = "o" + marks + "@example.org";
    }
    return rows;
  };
  settle(section->reload());
  ASSERT_TRUE(shown("tamlo-shared-row-m-old"));
  ASSERT_TRUE(shown("tamlo-shared-invitation-m-new"));
  // Walks every widget under the lists and the strips with a stack; each label's text and each
  // tooltip must stay under 400 bytes.
  std::vector<Gtk::Widget*> todo{&section->lists(), &section->invitations()};
  while (!todo.empty()) {
    Gtk::Widget* w = todo.back();
    todo.pop_back();
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) {
      EXPECT_LT(label->get_text().bytes(), 400u);
    }
    EXPECT_LT(w->get_tooltip_text().bytes(), 400u);
    if (auto* box = dynamic_cast<Gtk::Container*>(w))
      for (Gtk::Widget* child : box->get_children()) todo.push_back(child);
  }
}

TEST_F(SharedListsSectionTest, AFailedReadKeepsTheRowsAndHandsTheTasksPaneNothing) {
  ASSERT_EQ(readLists, std::vector<std::size_t>{1});
  // The lists' titles cannot be read: the whole read of the lists failed.
  backend.failingTable = "todos";
  settle(section->reload());
  // A failed read hands nothing to the tasks pane and keeps the rows already shown.
  EXPECT_EQ(readLists, std::vector<std::size_t>{1}) << "an empty hand-over would clear the pane's tasks";
  EXPECT_EQ(section->shownLists().size(), 1u);
  EXPECT_TRUE(shown("tamlo-shared-row-m-old"));
}

TEST_F(SharedListsSectionTest, LeavingAsksRemovesTheRowAndARefusalBringsItBack) {
  // Declined in the dialog: nothing changes.
  press(
      "tamlo-shared-row-leave-m-old", [&] { return !shell->dialogOpen(); }, false);
  EXPECT_EQ(section->shownLists().size(), 1u);
  // The backend refuses (the row is someone else's now): said, and the row is back.
  backend.tables["shared_list_members"][0]["member_id"] = "someone";
  backend.tables["shared_list_members"][0]["invited_email"] = "me@x.org";
  press(
      "tamlo-shared-row-leave-m-old", [&] { return shell->snackBars().isShowing(); }, true);
  ASSERT_TRUE(spinUntil([&] { return section->shownLists().size() == 1; }, 5000));
  EXPECT_NE(snack(), "");
  // Allowed: the row goes and the share is left.
  backend.tables["shared_list_members"][0]["member_id"] = "me";
  press(
      "tamlo-shared-row-leave-m-old", [&] { return section->shownLists().empty(); }, true);
  EXPECT_EQ(backend.tables["shared_list_members"][0]["status"], "left");
  EXPECT_FALSE(shown("tamlo-shared-lists"));
}

// The leave button sits on the row: its click leaves, and never opens the
// list the user is leaving.
TEST_F(SharedListsSectionTest, TheLeaveButtonsClickNeverOpensTheList) {
  // Sends a press and a release with the seat's pointer at (4, 4) of the given GDK window through
  // gtk_main_do_event, so GTK delivers them to whichever widget owns that window, as a real click
  // would be.
  auto click = [](GdkWindow* window) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.button = 1;
      event->button.x = event->button.y = 4;
      event->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  };
  auto* leave = dynamic_cast<Gtk::Button*>(findNamed(*shell, "tamlo-shared-row-leave-m-old"));
  ASSERT_TRUE(leave && leave->get_mapped());
  // A GTK button takes its input on its own event window, so the click lands on the leave button
  // itself and not on the row under it.
  click(gtk_button_get_event_window(leave->gobj()));
  ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 5000)) << "the click asks to leave";
  EXPECT_TRUE(opened.empty());
  shell->answerDialog(false);
  drainMainContext();
  // The rest of the row still opens it.
  click(findNamed(*shell, "tamlo-shared-row-m-old")->get_window()->gobj());
  EXPECT_EQ(opened, std::vector<std::string>{"m-old"});
}

// Three shared lists, and a hand on a row's handle: pressed, moved by dy in
// steps with real root coordinates, then released or interrupted.
class SharedListsDragTest : public SharedListsSectionTest {
 protected:
  void SetUp() override {
    SharedListsSectionTest::SetUp();
    if (IsSkipped()) return;
    // Two more lists, "L2" and "L3", each with an accepted, editable membership for "me", making
    // three rows.
    for (const std::string n : {"2", "3"}) {
      backend.tables["shared_lists"].push_back(
          {{"id", "cfg" + n}, {"list_id", "L" + n}, {"owner_id", "owner-1"}});
      backend.tables["todos"].push_back({{"id", "L" + n},
                                         {"user_id", "owner-1"},
                                         {"text", "List " + n},
                                         {"is_deleted", false},
                                         {"theme_index", 4}});
      auto row = member("m-" + n, "me@x.org", "accepted", true, "2026-12-0" + n + "T01:00:00Z");
      row["member_id"] = "me";
      row["shared_list_id"] = "cfg" + n;
      backend.tables["shared_list_members"].push_back(row);
    }
    settle(section->reload());
    ASSERT_EQ(section->shownLists().size(), 3u);
    // The drags measure row heights, so the third row must have been allocated a real height
    // first.
    ASSERT_TRUE(spinUntil(
        [&] { return findNamed(*shell, "tamlo-shared-row-m-3")->get_allocated_height() > 1; }, 5000));
  }
  std::vector<std::string> shownIds() const {
    std::vector<std::string> ids;
    for (const auto& m : section->shownLists()) ids.push_back(m.id);
    return ids;
  }
  // The first shown row's height, the unit in which drag distances are given.
  double rowHeight() {
    return findNamed(*shell, "tamlo-shared-row-" + shownIds()[0])->get_allocated_height();
  }
  enum class End { release, grabBroken };
  // Presses at the handle's middle in root coordinates, the window's origin plus the handle's
  // place in the window plus half its height, moves down by dy in six equal steps, then releases
  // or breaks the grab at y0 + dy. With rows 60 tall, a drag of 2.2 rows is 132 pixels in steps of
  // 22.
  void drag(const std::string& id, double dy, End end = End::release) {
    auto* handle = findNamed(*shell, "tamlo-shared-row-handle-" + id);
    ASSERT_TRUE(handle) << id;
    int x = 0, y = 0, ox = 0, oy = 0;
    ASSERT_TRUE(handle->translate_coordinates(*window, 0, 0, x, y));
    window->get_window()->get_origin(ox, oy);
    const double y0 = oy + y + handle->get_allocated_height() / 2.0;
    // The events carry only root coordinates and the button state, so the handle must work from
    // the root position.
    auto send = [&](GdkEventType type, double rootY) {
      GdkEvent* e = gdk_event_new(type);
      e->any.window = GDK_WINDOW(g_object_ref(handle->get_window()->gobj()));
      if (type == GDK_MOTION_NOTIFY) {
        e->motion.y_root = rootY;
        e->motion.state = GDK_BUTTON1_MASK;
      } else if (type == GDK_GRAB_BROKEN) {
        e->grab_broken.grab_window = nullptr;
      } else {
        e->button.y_root = rootY;
        e->button.button = 1;
      }
      gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_widget_event(GTK_WIDGET(handle->gobj()), e);
      gdk_event_free(e);
    };
    send(GDK_BUTTON_PRESS, y0);
    for (int i = 1; i <= 6; ++i) send(GDK_MOTION_NOTIFY, y0 + dy * i / 6);
    send(end == End::release ? GDK_BUTTON_RELEASE : GDK_GRAB_BROKEN, y0 + dy);
    drainMainContext();
  }
  // The shown ids in order of their rows' vertical positions in the window, to check that the
  // drawing follows the model.
  std::vector<std::string> rowOrderOnScreen() {
    std::vector<std::pair<int, std::string>> rows;
    for (const auto& id : shownIds()) {
      auto* row = findNamed(*shell, "tamlo-shared-row-" + id);
      int x = 0, y = 0;
      row->translate_coordinates(*window, 0, 0, x, y);
      rows.emplace_back(y, id);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> ids;
    for (const auto& [y, id] : rows) ids.push_back(id);
    return ids;
  }
};

TEST_F(SharedListsDragTest, ADropByTheHandleIsShownStoredAndKeptAcrossAReload) {
  const auto start = shownIds();
  const auto a = start[0], b = start[1], c = start[2];
  struct Case {
    std::string row;
    double rows;  // how far, in row heights
    std::vector<std::string> after;
  };
  // Each case starts where the one before ended.
  const std::vector<Case> cases = {
      {a, 2.2, {b, c, a}},   // to the end
      {a, -1.2, {b, a, c}},  // one up
      {b, 0.3, {b, a, c}},   // under half a row: stays
      {c, -2.6, {c, b, a}},  // past the top
  };
  // Each drag must change the model at once and the drawing soon after.
  for (const auto& k : cases) {
    drag(k.row, k.rows * rowHeight());
    EXPECT_EQ(shownIds(), k.after) << k.row << " by " << k.rows;
    ASSERT_TRUE(spinUntil([&] { return rowOrderOnScreen() == k.after; }, 5000)) << k.row << " by " << k.rows;
  }
  // The order after the last case is stored in the preferences.
  EXPECT_EQ(storedSharedListOrder(*preferences), (std::vector<std::string>{c, b, a}));
  EXPECT_TRUE(opened.empty()) << "the handle never opens the list";
  // Four drags, each reported as started and then ended.
  EXPECT_EQ(dragStates, (std::vector<bool>{true, false, true, false, true, false, true, false}));
  // The backend lists them in its own order again; the stored one wins.
  settle(section->reload());
  EXPECT_EQ(shownIds(), (std::vector<std::string>{c, b, a}));
}

TEST_F(SharedListsDragTest, TheSectionFollowsTheDoneRowsScrollsWithTheListAndItsRowsStillMove) {
  std::vector<TodoNodePtr> children;
  // Six open and three done tasks, with done rows shown, so the section follows the last done row.
  for (int i = 1; i <= 6; ++i)
    children.push_back(TodoNode::make("t-" + std::to_string(i), "Open " + std::to_string(i), false));
  for (int i = 1; i <= 3; ++i) {
    auto done = TodoNode::make("d-" + std::to_string(i), "Done " + std::to_string(i), false);
    done->isDone = true;
    children.push_back(done);
  }
  auto* list = carryInRootList(std::move(children), true);
  auto adjustment = list->verticalAdjustment();
  // Sets the scroll position and waits until both the section and the last done row are mapped.
  auto scrollTo = [&](double value) {
    adjustment->set_value(value);
    drainMainContext();
    ASSERT_TRUE(spinUntil([&] { return topOf("tamlo-shared-lists") && topOf("tamlo-row-Done 3"); }, 5000));
  };
  // More than the view: the list scrolls to the section rather than squeezing itself.
  ASSERT_GT(adjustment->get_upper(), adjustment->get_page_size());
  scrollTo(adjustment->get_upper() - adjustment->get_page_size());
  // Widgets moved in the layout take their place with its next allocation.
  EXPECT_TRUE(spinUntil([&] { return bottomOf("tamlo-row-Done 3") == topOf("tamlo-shared-lists"); }, 5000))
      << "the section starts where the last done row ends";
  EXPECT_TRUE(spinUntil([&] { return bottomOf("tamlo-shared-lists") == topOf("tamlo-clear_pill"); }, 5000))
      << "the pill comes after it";
  for (const auto& id : shownIds()) {
    EXPECT_GE(topOf("tamlo-shared-row-" + id), topOf("tamlo-shared-lists"));
    EXPECT_LE(bottomOf("tamlo-shared-row-" + id), bottomOf("tamlo-shared-lists"))
        << "every row at full height";
  }
  EXPECT_GE(rowHeight(), 60) << "a shared row is as tall as its style says";
  screenshots("root-list-section-after-done");

  // Scrolling up by 100 must move both the section and the last done row down by exactly 100.
  const int sectionTop = *topOf("tamlo-shared-lists");
  const int doneTop = *topOf("tamlo-row-Done 3");
  scrollTo(adjustment->get_value() - 100);
  ASSERT_TRUE(spinUntil([&] { return topOf("tamlo-shared-lists") == sectionTop + 100; }, 5000))
      << "the section scrolls with the rows";
  EXPECT_EQ(topOf("tamlo-row-Done 3"), doneTop + 100);

  // A row dragged by its handle inside the scrolled list lands where it was dropped.
  const auto start = shownIds();
  // Dragging by 2.2 rows inside the scrolled page moves the first row to the end and stores that
  // order.
  drag(start[0], 2.2 * rowHeight());
  EXPECT_EQ(shownIds(), (std::vector<std::string>{start[1], start[2], start[0]}));
  EXPECT_EQ(storedSharedListOrder(*preferences), shownIds());

  // Gone (signed out): the pill moves up to the done rows; back, the rows make room again.
  section->clear();
  ASSERT_TRUE(spinUntil([&] { return bottomOf("tamlo-row-Done 3") == topOf("tamlo-clear_pill"); }, 5000));
  settle(section->reload());
  ASSERT_TRUE(spinUntil([&] { return adjustment->get_upper() - adjustment->get_page_size() > 200; }, 5000));
  scrollTo(adjustment->get_upper() - adjustment->get_page_size());
  ASSERT_TRUE(spinUntil(
      [&] {
        return bottomOf("tamlo-row-Done 3") == topOf("tamlo-shared-lists") &&
               bottomOf("tamlo-shared-lists") == topOf("tamlo-clear_pill");
      },
      5000));
}

TEST_F(SharedListsDragTest, AnInterruptedDragPutsTheRowBackAndStoresNothing) {
  const auto start = shownIds();
  // A broken grab at two rows down ends the drag without a drop: the order stays, nothing is
  // stored, and one start and end is reported.
  drag(start[0], 2.0 * rowHeight(), End::grabBroken);
  EXPECT_EQ(shownIds(), start);
  ASSERT_TRUE(spinUntil([&] { return rowOrderOnScreen() == start; }, 5000));
  EXPECT_TRUE(storedSharedListOrder(*preferences).empty());
  EXPECT_EQ(dragStates, (std::vector<bool>{true, false}));
}

TEST_F(SharedListsSectionTest, TheListsSlideAwayWithTheListPaneWhenTheTasksPaneComes) {
  ASSERT_EQ(section->shownLists().size(), 1u);
  // A sub-list with its own theme index among two tasks, so the root list shows rows of both kinds
  // above the section.
  TodoNodeFields holidays;
  holidays.themeIndex = 5;
  auto* list =
      carryInRootList({TodoNode::make("t-1", "Bread", false), TodoNode::make("t-2", "Call Ann", false),
                       TodoNode::make("l-1", "Holidays", true, holidays)});
  auto& lists = section->lists();
  ASSERT_TRUE(lists.get_mapped());
  screenshots("root-list-with-section");
  ui::setTextsLocale("de");
  section->relabel();
  list->refresh();
  screenshots("root-list-with-section-de");
  ui::setTextsLocale("en");
  section->relabel();
  list->refresh();
  auto leftEdge = [&] {
    int x = 0, y = 0;
    lists.translate_coordinates(*window, 0, 0, x, y);
    return x;
  };
  // At the list pane the shared lists start at the window's left edge.
  EXPECT_EQ(leftEdge(), 0);
  bool settled = false;
  list->signalAxisSettled().connect([&settled](int) { settled = true; });
  // Sliding to the tasks pane must carry the lists out of the window, to the left or past the
  // right edge.
  list->animateAxisTo(PageAxis::kDue);
  ASSERT_TRUE(spinUntil([&] { return settled; }, 5000)) << "the axis never came to the tasks pane";
  drainMainContext();
  EXPECT_FALSE(leftEdge() >= 0 && leftEdge() < window->get_allocated_width())
      << "the shared lists stay in view over the tasks pane, at x " << leftEdge();
}

}  // namespace
}  // namespace tamlo::sharing
