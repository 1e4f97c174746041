// The account page inside a real shell, in this process: the signed-out
// body with its settings, the theme and language pickers, the list screen's
// shortcut to the page, and Escape on pages that must not be left by it.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "account_page/account_page.h"
#include "accounts/auth_kit_widget.h"
#include "accounts/auth_service.h"
#include "accounts/resilient_local_storage.h"
#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "richtext/rich_text_widget.h"
#include "settings/settings_service.h"
#include "support/auth_script.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/theme_settled.h"
#include "support/widget_tree.h"
#include "teams/team_access.h"
#include "theme/app_palette.h"
#include "theme/theme_state.h"
#include "tree/todo_node.h"
#include "ui/support/shell_window.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"

namespace tamlo {
namespace {

using tamlo::testing::drain;
using tamlo::testing::findNamed;

// Depth-first search for a label whose whole text equals text; partial matches do not count, and
// buttons and boxes are searched through their children.
bool containsText(Gtk::Widget& w, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && label->get_text() == text) return true;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (containsText(*child, text)) return true;
  }
  return false;
}

// Clicks the named button, then drains pending events so that its handlers' effects can be
// checked. A failed ASSERT returns only from this helper, so the calling test carries on.
void press(Gtk::Widget& shell, const std::string& name) {
  auto* button = dynamic_cast<Gtk::Button*>(findNamed(shell, name));
  ASSERT_NE(button, nullptr) << name;
  button->clicked();
  drain();
}

class AccountPageShell : public ::testing::Test {
 protected:
  // Skips every test when no display can be used. English texts are set before the shell is built,
  // so label comparisons start from known strings.
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    ui::setTextsLocale("en");
    window = std::make_unique<Gtk::OffscreenWindow>();
    // The shell is laid out inside an offscreen window, so nothing needs to appear on screen;
    // drain lets the first layout finish.
    shell = &testing::showShell(*window, clock, {600, 900, true}, "root");
    drain();
  }
  // The window, and with it the shell and every pushed page, goes before the services the pages
  // were built on; drain then runs whatever their destruction queued.
  void TearDown() override {
    window.reset();
    drain();
  }

  // Pushes an account page with no auth, which these tests treat as signed out. pushSettings only
  // counts its calls, so a test can check that nothing was sent. Afterwards the navigator holds
  // the root and this page, depth 2.
  account::AccountPage* openSignedOut() {
    account::AccountPageDeps deps{.settings = settings,
                                  .teams = teams,
                                  .pushSettings = [this] { ++pushes; },
                                  .version = "1.2.3",
                                  .shownLanguage = [] { return std::string("en"); }};
    // Once pushed, the page is owned by the navigator; the returned pointer is good only while the
    // page stays on the stack.
    auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
    shell->navigator().push(page);
    page->show_all();
    drain();
    return page;
  }

  // The order matters: teams is built before settings, which takes it, and themeState follows
  // settings. They are destroyed in reverse order, after TearDown has removed the window.
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  theme::ThemeState themeState{settings};
  std::unique_ptr<Gtk::OffscreenWindow> window;
  widgets::AppShell* shell = nullptr;
  int pushes = 0;
};

// The signed-out entries must be found by name. The signed-in sections must not be found at all.
TEST_F(AccountPageShell, SignedOutShowsSettingsButNoAccountSections) {
  openSignedOut();
  EXPECT_TRUE(containsText(*shell, ui::texts().loginOrRegister()));
  for (const char* shown :
       {"tamlo-account-benefits", "tamlo-account-theme", "tamlo-account-language", "tamlo-account-version"})
    EXPECT_NE(findNamed(*shell, shown), nullptr) << shown;
  for (const char* hidden : {"tamlo-account-loading", "tamlo-account-profile", "tamlo-account-2fa",
                             "tamlo-account-api-keys", "tamlo-account-sign-out", "tamlo-account-mail"})
    EXPECT_EQ(findNamed(*shell, hidden), nullptr) << hidden;
}

TEST_F(AccountPageShell, ThemeAndLanguageApplyAtOnceAndStayLocalWhenSignedOut) {
  openSignedOut();
  press(*shell, "tamlo-account-theme");
  // The theme picker opens as a sheet and a choice closes it; the chosen mode reaches both the
  // settings and the theme state at once.
  ASSERT_TRUE(shell->sheetOpen());
  press(*shell, "tamlo-account-theme-dark");
  EXPECT_FALSE(shell->sheetOpen());
  EXPECT_EQ(settings.themeMode(), theme::AppThemeMode::dark);
  EXPECT_EQ(themeState.effectiveMode(), theme::AppThemeMode::dark);
  press(*shell, "tamlo-account-language");
  // The app switches its texts as the setting changes; the page rebuilds after.
  ui::setTextsLocale("fr");
  press(*shell, "tamlo-account-language-fr");
  EXPECT_EQ(settings.locale(), std::optional<std::string>("fr"));
  // After the rebuild the texts come from the French table: themeDark is looked up again in
  // French, and the language tile names the language in that language.
  EXPECT_TRUE(containsText(*shell, ui::texts().themeDark()));
  EXPECT_TRUE(containsText(*shell, "Français"));
  EXPECT_TRUE(containsText(*shell, ui::texts().accountTitle())) << "the title bar kept its language";
  press(*shell, "tamlo-account-language");
  press(*shell, "tamlo-account-language-system");
  EXPECT_EQ(settings.locale(), std::nullopt);
  // With no auth, none of these changes was pushed anywhere; the settings stay on this device.
  EXPECT_EQ(pushes, 0);
  // Restores English so that later tests in this process compare against English texts.
  ui::setTextsLocale("en");
}

// Sends a synthetic left-button press straight to the widget. gdk_event_free drops the window
// reference the event holds, so the g_object_ref here keeps the count balanced. The widget must
// already have a GdkWindow.
void tap(Gtk::Widget& widget) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
  event->button.button = 1;
  event->button.send_event = TRUE;
  gtk_widget_event(GTK_WIDGET(widget.gobj()), event);
  gdk_event_free(event);
  drain();
}

// Six taps leave depth 2 (root and account page); the seventh pushes the diagnostics page, depth
// 3. Its report shows the version given in deps.
TEST_F(AccountPageShell, SevenTapsOnTheVersionLineOpenTheDiagnostics) {
  openSignedOut();
  for (int i = 0; i < 6; ++i) tap(*findNamed(*shell, "tamlo-account-version"));
  EXPECT_EQ(shell->navigator().depth(), 2u);
  tap(*findNamed(*shell, "tamlo-account-version"));
  ASSERT_EQ(shell->navigator().depth(), 3u);
  auto* report = dynamic_cast<Gtk::Label*>(findNamed(*shell, "tamlo-diagnostics-report"));
  ASSERT_NE(report, nullptr);
  const std::string text = report->get_text();
  EXPECT_NE(text.find("Version: 1.2.3"), std::string::npos);
  EXPECT_NE(text.find("User: signed out"), std::string::npos);
}

// A page that closes itself late (after a sign-in, say) must not take the
// page that was pushed over it meanwhile.
TEST_F(AccountPageShell, ClosingAPageNeverPopsThePageAboveIt) {
  account::AccountPage* page = openSignedOut();
  auto* above = Gtk::make_managed<Gtk::Label>("above");
  shell->navigator().push(above);
  drain();
  // The account page is not on top, so popPage leaves the stack unchanged. Popping the label,
  // which is on top, then works, and the account page is on top again.
  accounts::popPage(*page);
  EXPECT_EQ(shell->navigator().top(), above);
  accounts::popPage(*above);
  EXPECT_EQ(shell->navigator().top(), page);
}

// A page that carries the escape-guard base and nothing else.
struct GuardedPage : Gtk::Box, widgets::EscapeGuardedPage {};

// Escape pops the plain account page and returns true (depth back to 1). On the guarded page it
// returns false and the depth stays 2. The last pop removes that page and shows that an explicit
// pop still works.
TEST_F(AccountPageShell, EscapeLeavesGuardedPagesOpen) {
  openSignedOut();
  EXPECT_TRUE(shell->handleEscape());
  EXPECT_EQ(shell->navigator().depth(), 1u);
  shell->navigator().push(Gtk::make_managed<GuardedPage>());
  drain();
  EXPECT_FALSE(shell->handleEscape());
  EXPECT_EQ(shell->navigator().depth(), 2u);
  EXPECT_TRUE(shell->navigator().pop());
}

TEST_F(AccountPageShell, EscapeLeavesThePageEvenWithNothingFocused) {
  openSignedOut();
  ASSERT_EQ(shell->navigator().depth(), 2u);
  // A click on a plain label leaves no focus: the key stops at the window.
  window->unset_focus();
  // The key goes to the window itself rather than to a child, as it would with nothing focused;
  // the page must still close, taking the depth from 2 to 1.
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
  event->key.keyval = GDK_KEY_Escape;
  event->key.send_event = TRUE;
  gtk_widget_event(GTK_WIDGET(window->gobj()), event);
  gdk_event_free(event);
  drain();
  EXPECT_EQ(shell->navigator().depth(), 1u);
}

TEST_F(AccountPageShell, ControlCommaOnTheListOpensTheAccountPage) {
  int opened = 0;
  TodoListPage::Options options;
  options.node = makeEmptyRoot();
  options.isRoot = true;
  // The last dependency counts how often the account page was asked for.
  auto* list = Gtk::make_managed<TodoListPage>(
      options, ListDependencies{settings, teams, clock, themeState, [&opened] { ++opened; }});
  shell->navigator().push(list);
  drain();
  // Sends Ctrl+comma, then a bare comma. A count of exactly one shows that only the Control form
  // opens the page.
  for (auto [keyval, state] :
       {std::pair{GDK_KEY_comma, GDK_CONTROL_MASK}, std::pair{GDK_KEY_comma, GdkModifierType(0)}}) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(list->get_window()->gobj()));
    e->key.keyval = keyval;
    e->key.state = state;
    e->key.send_event = TRUE;
    // Each key event carries the default seat's keyboard as its device, as a real key press would.
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(list->gobj()), e);
    gdk_event_free(e);
    drain();
  }
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace tamlo

namespace tamlo {
namespace {

// Ann's profile, with a picture when withPicture; a held read waits until the test answers.
struct ScriptedProfiles : ProfileBackend {
  // When held, readProfile waits until the test calls answer.resolve(); the closed-page test uses
  // this.
  bool held = false;
  bool withPicture = false;
  std::optional<std::string> displayName;
  platform::Completion<void> answer;
  // The profile row a read returns. display_name appears only when set and the picture fields only
  // with withPicture; tests also feed this row to setCachedUser.
  nlohmann::json row(const std::string& userId) const {
    nlohmann::json profile{{"id", userId}, {"email", "ann@example.test"}};
    if (displayName) profile["display_name"] = *displayName;
    if (withPicture) {
      profile["avatar_url"] = "https://pictures.example/ann.png";
      profile["avatar_path"] = "avatars/ann.png";
    }
    return profile;
  }
  platform::Task<std::optional<nlohmann::json>> readProfile(std::string userId) override {
    if (held) co_await platform::Completion<void>(answer);
    co_return row(userId);
  }
  // The remaining backend calls succeed without doing anything. publicUrl returns the storage path
  // unchanged, so tests can compare plain paths.
  platform::Task<void> updateProfile(std::string, nlohmann::json) override { co_return; }
  platform::Task<void> uploadObject(std::string, std::string, std::string) override { co_return; }
  platform::Task<void> removeObject(std::string) override { co_return; }
  std::string publicUrl(const std::string& path) const override { return path; }
  platform::Task<nlohmann::json> userAvatar(std::string) override { co_return nlohmann::json::array(); }
};

// Ann signed in over a scripted transport; later requests get no answer.
struct SignedIn {
  testing::ScriptedTransport script;
  // Session tokens live only in in-memory stores, so nothing leaks between tests.
  std::shared_ptr<ResilientLocalStorage> storage = std::make_shared<ResilientLocalStorage>(
      "sb-test-auth-token", platform::makeInMemorySecureStore(), platform::makeInMemoryPreferenceStore());
  platform::backend::AuthClient client;
  AuthService auth;
  bool ok = false;
  // Requests go through script's transport, so the endpoint address is never contacted.
  SignedIn(platform::FakeClock& clock, ProfileBackend& profiles)
      : client(platform::backend::BackendEndpoint{"http://127.0.0.1:1", "anon"}, storage, clock,
               script.transport()),
        auth(client, *storage, profiles, clock) {
    // With auto refresh off, the client makes no token requests on its own that could use up
    // scripted answers or change request counts.
    client.setAutoRefresh(false);
    const int64_t nowS = clock.nowMs() / 1000;
    // The single scripted answer is a session built with an aal1 token, "r1" and a time 3600 s
    // after the fake clock's current second.
    script.answers.push_back({200, testing::sessionJson(testing::token("aal1"), "r1", nowS + 3600).dump()});
    // runSync drives the sign-in coroutine to completion; ok records whether it succeeded, so each
    // test can assert on it.
    ok = testing::runSync(auth.signIn("ann@example.test", "pw")).result == SignInResult::success;
  }
};

// A sign-in takes the user back to the list while the page still loads the
// profile: the answer must find nothing of the closed page to use.
TEST_F(AccountPageShell, AProfileArrivingAfterThePageClosedIsDropped) {
  ScriptedProfiles profiles;
  // The profile read is held, so the page is still waiting for it when it closes.
  profiles.held = true;
  SignedIn ann(clock, profiles);
  ASSERT_TRUE(ann.ok);

  account::AccountPageDeps deps{.auth = &ann.auth, .settings = settings, .teams = teams};
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  bool destroyed = false;
  // Sets the flag when the page is destroyed; the callback has to return a pointer, here nullptr.
  page->add_destroy_notify_callback(&destroyed, [](void* flag) -> void* {
    *static_cast<bool*>(flag) = true;
    return nullptr;
  });
  shell->navigator().push(page);
  page->show_all();
  drain();
  accounts::popPage(*page);
  // Waits up to 5 s until the page is really destroyed, not merely popped.
  ASSERT_TRUE(testing::spinUntil([&] { return destroyed; }, 5000));

  // After the page is destroyed, releasing the held read must not lead to any further request.
  const size_t requestsBefore = ann.script.requests.size();
  profiles.answer.resolve();
  drain();
  EXPECT_EQ(ann.script.requests.size(), requestsBefore) << "the closed page asked for the factors";
}

// Three upright stripes, red, green and blue, each as wide as the picture is tall.
std::string stripedPng(int side) {
  // An RGB pixbuf without alpha, 8 bits per channel, 3·side wide and side high. Each third is
  // filled through a subpixbuf that draws into the parent's pixels.
  auto picture = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, side * 3, side);
  // fill takes 0xRRGGBBAA, so these are opaque red, green and blue.
  const guint32 colours[] = {0xff0000ff, 0x00ff00ff, 0x0000ffff};
  for (int i = 0; i < 3; ++i)
    Gdk::Pixbuf::create_subpixbuf(picture, i * side, 0, side, side)->fill(colours[i]);
  gchar* buffer = nullptr;
  gsize size = 0;
  // save_to_buffer allocates the buffer; it is copied into the string and then freed with g_free.
  picture->save_to_buffer(buffer, size, "png");
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// 0xRRGGBB of an opaque pixel of a drawn window.
guint32 rgbAt(const Cairo::RefPtr<Cairo::ImageSurface>& shot, int x, int y) {
  // Reads the surface as 32-bit pixels: row y starts at y·stride and pixel x is the xth word. The
  // mask drops the top byte and leaves 0xRRGGBB.
  const auto* p = reinterpret_cast<const guint32*>(shot->get_data() + y * shot->get_stride()) + x;
  return *p & 0xFFFFFF;
}

// A wide picture covers the round avatar: its middle fills the whole circle
// (neither squeezed in nor letterboxed) and nothing shows outside the circle.
// The signature editor carries the shared formatting bar: the ten
// formatting buttons, no strike-through and no insert buttons, acting on it.
TEST_F(AccountPageShell, TheSignatureHasTheSharedFormattingBar) {
  ScriptedProfiles profiles;
  SignedIn ann(clock, profiles);
  ASSERT_TRUE(ann.ok);
  account::AccountPageDeps deps{.auth = &ann.auth, .settings = settings, .teams = teams};
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  shell->navigator().push(page);
  page->show_all();
  drain();
  auto* signature = dynamic_cast<richtext::RichTextView*>(findNamed(*page, "tamlo-account-signature"));
  ASSERT_NE(signature, nullptr);
  Gtk::Widget* box = signature;
  while (box && !findNamed(*box, "tamlo-toolbar-undo")) box = box->get_parent();
  ASSERT_NE(box, nullptr) << "no formatting bar around the signature";
  // Ten buttons must be there and four must be missing; each failure names the button.
  for (const char* name :
       {"undo", "redo", "bold", "italic", "underline", "clear", "ordered", "bullet", "check", "link"})
    EXPECT_NE(findNamed(*box, std::string("tamlo-toolbar-") + name), nullptr) << name;
  for (const char* name : {"strike", "image", "image-clipboard", "sketch"})
    EXPECT_EQ(findNamed(*box, std::string("tamlo-toolbar-") + name), nullptr) << name;
  EXPECT_EQ(findNamed(*page, "tamlo-account-signature-strike"), nullptr);
  // Selecting offsets 0 to 3 covers the three letters. Bold splits them into their own insert with
  // a bold attribute, while the newline stays plain.
  signature->setContent(R"([{"insert":"Ann\n"}])");
  auto buffer = signature->get_buffer();
  buffer->select_range(buffer->begin(), buffer->get_iter_at_offset(3));
  dynamic_cast<Gtk::Button*>(findNamed(*box, "tamlo-toolbar-bold"))->clicked();
  EXPECT_EQ(signature->content(), R"([{"insert":"Ann","attributes":{"bold":true}},{"insert":"\n"}])");
}

TEST_F(AccountPageShell, AWideAvatarPictureCoversItsCircle) {
  ScriptedProfiles profiles;
  profiles.withPicture = true;
  SignedIn ann(clock, profiles);
  ASSERT_TRUE(ann.ok);
  // The cached user comes from the same row, so the page knows the picture path without waiting
  // for a profile read.
  ann.auth.setCachedUser(models::AppUser::fromMap(profiles.row(*ann.auth.sessionUserId())));

  std::vector<std::string> fetched;
  account::AccountPageDeps deps{.auth = &ann.auth, .settings = settings, .teams = teams};
  // Records every path asked for and answers with a 120×40 striped PNG (side 40).
  deps.fetchAvatar = [&fetched](std::string path) -> platform::Task<std::optional<std::string>> {
    fetched.push_back(path);
    co_return stripedPng(40);
  };
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  shell->navigator().push(page);
  page->show_all();
  // The picture comes after a rebuild; it is measured once the page has slid in.
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        Gtk::Widget* face = findNamed(*shell, "tamlo-account-avatar-picture");
        return face && face->get_allocated_width() > 1 && !shell->navigator().get_transition_running();
      },
      5000));
  EXPECT_EQ(fetched, std::vector<std::string>{"avatars/ann.png"});

  Gtk::Widget* face = findNamed(*shell, "tamlo-account-avatar-picture");
  // Covering a 56×56 circle with a 120×40 picture scales it by 56/40 = 1.4 to 168×56. The centred
  // crop spans x 56 to 112, exactly the scaled green stripe (40·1.4 = 56 to 80·1.4 = 112).
  ASSERT_EQ(face->get_allocated_width(), 56);
  ASSERT_EQ(face->get_allocated_height(), 56);
  int x = 0, y = 0;
  ASSERT_TRUE(face->translate_coordinates(*window, 0, 0, x, y));
  auto shot = testing::drawWindow(*window);
  // With TAMLO_TEST_BINARY_DIR set, the drawn window is also saved as a PNG for inspection.
  if (const char* dir = std::getenv("TAMLO_TEST_BINARY_DIR")) {
    std::filesystem::create_directories(std::string(dir) + "/screenshots");
    shot->write_to_png(std::string(dir) + "/screenshots/account-avatar-picture.png");
  }
  const guint32 green = 0x00ff00;
  // The centre and four points 3 px inside the edges all lie inside the circle, so each must be
  // green.
  for (const auto& [dx, dy] :
       {std::pair{28, 28}, std::pair{3, 28}, std::pair{52, 28}, std::pair{28, 3}, std::pair{28, 52}})
    EXPECT_EQ(rgbAt(shot, x + dx, y + dy), green) << dx << "," << dy;
  // Corner points such as (1,1) lie about 38 px from the centre (28,28), outside the 28 px radius,
  // so none may show a stripe colour.
  for (const auto& [dx, dy] : {std::pair{1, 1}, std::pair{54, 1}, std::pair{1, 54}, std::pair{54, 54}}) {
    const guint32 corner = rgbAt(shot, x + dx, y + dy);
    EXPECT_TRUE(corner != green && corner != 0xff0000 && corner != 0x0000ff) << dx << "," << dy;
  }
}

// A name stored by another device without limits: drawn in one short line,
// without its direction override, so building the page stays quick.
TEST_F(AccountPageShell, AHugeStoredNameIsDrawnCappedAndWithoutOverrides) {
  ScriptedProfiles profiles;
  // A direction override character followed by 10000 letters.
  profiles.displayName = "\u202E" + std::string(10000, 'n');
  SignedIn ann(clock, profiles);
  ASSERT_TRUE(ann.ok);
  ann.auth.setCachedUser(models::AppUser::fromMap(profiles.row(*ann.auth.sessionUserId())));
  account::AccountPageDeps deps{.auth = &ann.auth, .settings = settings, .teams = teams};
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  shell->navigator().push(page);
  page->show_all();
  ASSERT_TRUE(testing::spinUntil([&] { return findNamed(*shell, "tamlo-account-name") != nullptr; }, 5000));
  const std::string drawn = dynamic_cast<Gtk::Label*>(findNamed(*shell, "tamlo-account-name"))->get_text();
  // The drawn name is at most 102 characters long and has lost the override.
  EXPECT_LE(g_utf8_strlen(drawn.c_str(), -1), 102);
  EXPECT_EQ(drawn.find("\u202E"), std::string::npos);
  auto* field = dynamic_cast<Gtk::Entry*>(findNamed(*shell, "tamlo-account-display-name"));
  ASSERT_NE(field, nullptr);
  // size() counts bytes, and with only letters left this is 100 characters. The hidden save button
  // shows the field treats this cut text as the stored name.
  EXPECT_EQ(field->get_text().size(), 100u);
  EXPECT_FALSE(findNamed(*shell, "tamlo-account-display-name-save")->get_visible())
      << "the capped name is what is stored as far as the field knows";
}

// A set picture offers change, remove and cancel; a deletion that does not
// exist yet is never asked about.
TEST_F(AccountPageShell, APictureOffersItsChoicesAndDeletionAsksNothing) {
  ScriptedProfiles profiles;
  profiles.withPicture = true;
  SignedIn ann(clock, profiles);
  ASSERT_TRUE(ann.ok);
  ann.auth.setCachedUser(models::AppUser::fromMap(profiles.row(*ann.auth.sessionUserId())));
  int picks = 0;
  account::AccountPageDeps deps{.auth = &ann.auth, .settings = settings, .teams = teams};
  // Counts calls to the file picker and returns no path, so choosing change opens nothing further.
  deps.pickImagePath = [&picks]() -> platform::Task<std::optional<std::string>> {
    ++picks;
    co_return std::nullopt;
  };
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  shell->navigator().push(page);
  page->show_all();
  ASSERT_TRUE(testing::spinUntil([&] { return findNamed(*shell, "tamlo-account-avatar") != nullptr; }, 5000));
  // With a picture set, a tap on the avatar opens a sheet of choices instead of calling the
  // picker.
  press(*shell, "tamlo-account-avatar");
  ASSERT_TRUE(shell->sheetOpen());
  EXPECT_EQ(picks, 0) << "a set picture opens the choice, not the file dialog";
  for (const char* row : {"tamlo-account-avatar-change", "tamlo-account-avatar-remove"})
    EXPECT_NE(findNamed(*shell, row), nullptr) << row;
  press(*shell, "tamlo-account-avatar-cancel");
  EXPECT_FALSE(shell->sheetOpen());
  EXPECT_EQ(picks, 0);
  press(*shell, "tamlo-account-avatar");
  // The change row calls the picker exactly once.
  press(*shell, "tamlo-account-avatar-change");
  EXPECT_EQ(picks, 1);

  // deps.data is unset in this test, and pressing delete opens no dialog.
  press(*shell, "tamlo-account-delete");
  EXPECT_FALSE(shell->dialogOpen());
}

// Reads the normal-state background colour and packs it as 0xAARRGGBB, rounding each channel from
// 0..1 to 0..255 (0.5 gives 128); it returns 0 when no colour comes back. The returned GdkRGBA is
// freed here.
theme::Argb backgroundOf(Gtk::Widget& w) {
  GdkRGBA* bg = nullptr;
  gtk_style_context_get(w.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "background-color", &bg,
                        nullptr);
  auto channel = [](double v) { return static_cast<theme::Argb>(std::lround(v * 255)); };
  const theme::Argb argb =
      bg ? channel(bg->alpha) << 24 | channel(bg->red) << 16 | channel(bg->green) << 8 | channel(bg->blue)
         : 0;
  if (bg) gdk_rgba_free(bg);
  return argb;
}

// A tile that takes taps is a card like the others, and the theme sheet
// lies on surface1 to its edges, in light and dark; the sheet's frame,
// which other screens' sheets share, drops the page's look when it closes.
TEST_F(AccountPageShell, TappableTilesAndSheetsLieOnSurfaceOne) {
  // The theme is changed through the shared theme world's settings; waitThemeSettled waits until
  // the window shows the dark or light look.
  auto& world = testing::themeWorld();
  openSignedOut();
  for (const auto mode : {theme::AppThemeMode::light, theme::AppThemeMode::dark}) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(mode)));
    world.settings.setThemeMode(mode);
    ASSERT_TRUE(testing::waitThemeSettled(*window, mode == theme::AppThemeMode::dark));
    // The expected colour is surface1 of the palette for this mode, with false as its second
    // argument.
    const theme::Argb surface1 = theme::AppPalette::forSetting(mode, false).surface1();
    Gtk::Widget* tile = findNamed(*shell, "tamlo-account-theme");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(backgroundOf(*tile), surface1);
    press(*shell, "tamlo-account-theme");
    Gtk::Widget* frame = findNamed(*shell, "tamlo-sheet");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(backgroundOf(*frame), surface1);
    press(*shell, "tamlo-account-theme-system");
    // Choosing system closes the sheet, and the shared frame must then have lost the account
    // page's style class.
    EXPECT_FALSE(frame->get_style_context()->has_class("tamlo-account-sheet"));
  }
  // Back to light, so later tests start from the same theme.
  world.settings.setThemeMode(theme::AppThemeMode::light);
}

}  // namespace
}  // namespace tamlo

namespace tamlo {
namespace {

// The dialog window of the data actions that is showing, if any.
Gtk::Window* dataDialog() {
  // Returns the first visible toplevel whose name starts with "tamlo-" and contains "dialog", in
  // list_toplevels order.
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_visible() && w->get_name().rfind("tamlo-", 0) == 0 &&
        w->get_name().find("dialog") != std::string::npos)
      return w;
  return nullptr;
}

// Changes not sent yet wait for this account: signing out says how many and
// goes only when the user says so; with none it asks nothing.
TEST_F(AccountPageShell, SigningOutWithUnsentChangesAsksFirst) {
  ScriptedProfiles profiles;
  SignedIn ann(clock, profiles);
  ASSERT_TRUE(ann.ok);
  // The lambda reads unsent at each sign-out, so setting it to 0 later changes the next answer.
  std::size_t unsent = 3;
  account::AccountPageDeps deps{.auth = &ann.auth, .settings = settings, .teams = teams};
  deps.unsentChanges = [&] { return unsent; };
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  shell->navigator().push(page);
  page->show_all();
  ASSERT_TRUE(
      testing::spinUntil([&] { return findNamed(*shell, "tamlo-account-sign-out") != nullptr; }, 5000));

  press(*shell, "tamlo-account-sign-out");
  ASSERT_TRUE(testing::spinUntil([&] { return shell->dialogOpen(); }, 5000));
  // The question names the count, 3.
  EXPECT_TRUE(containsText(*shell, ui::texts().signOutUnsentTitle(3)));
  // Declining keeps the session and leaves the page on top.
  shell->answerDialog(false);
  drain();
  EXPECT_TRUE(ann.auth.isLoggedIn()) << "kept signed in";
  EXPECT_EQ(shell->navigator().top(), page);

  // With nothing unsent, the sign-out goes ahead without a dialog and the page leaves the top.
  unsent = 0;
  press(*shell, "tamlo-account-sign-out");
  drain();
  EXPECT_FALSE(shell->dialogOpen()) << "nothing unsent, nothing to ask";
  EXPECT_NE(shell->navigator().top(), page) << "the sign-out went ahead";
}

// False when no data dialog shows or when the named widget is not in it; dataDialog() is looked up
// twice.
bool dataDialogShows(const char* name) {
  return dataDialog() && findNamed(*dataDialog(), name);
}

// The error view: a retry button and no password field.
bool failureShown() {
  return dataDialogShows("tamlo-data-dialog-button-1") && !dataDialogShows("tamlo-delete-password");
}

// Needs a data dialog to be showing, since dataDialog() is used without a check.
void typeInto(const char* name, const char* text) {
  auto* entry = dynamic_cast<Gtk::Entry*>(findNamed(*dataDialog(), name));
  ASSERT_NE(entry, nullptr) << name;
  entry->set_text(text);
}

// Deleting the account asks first, then for the password, exports, and
// deletes only after the export succeeded. A wrong password runs nothing; a
// retry reuses the export; an ended session asks for the password again.
TEST_F(AccountPageShell, DeletionAsksThePasswordExportsOnceAndOnlyThenDeletes) {
  ScriptedProfiles profiles;
  SignedIn ann(clock, profiles);
  ASSERT_TRUE(ann.ok);
  std::vector<std::string> calls;
  // The first export throws; once the test clears this flag, exports succeed.
  bool exportFails = true;
  // deleteAccount throws these in order, first a 500 and then an ended session coded
  // session_not_found, and succeeds on its third call.
  std::vector<account::DataFailure> deleteFailures{
      account::DataFailure::refused(500, "the database failed"),
      account::DataFailure::refused(401, "session ended", "session_not_found")};
  account::AccountDataPorts ports;
  // Every call is logged in calls; only the password "right" is confirmed.
  ports.confirmIdentity = [&](std::string password, std::string) -> platform::Task<account::IdentityCheck> {
    calls.push_back("check " + password);
    co_return password == "right" ? account::IdentityCheck::confirmed : account::IdentityCheck::wrongPassword;
  };
  ports.requestExport = [&]() -> platform::Task<account::ExportResult> {
    calls.push_back("export");
    if (exportFails) throw std::runtime_error("Export fehlgeschlagen (Status 503)");
    co_return account::ExportResult{"https://x.example/e.zip", "e.zip", 1772712000000};
  };
  ports.deleteAccount = [&]() -> platform::Task<void> {
    calls.push_back("delete");
    if (!deleteFailures.empty()) {
      const account::DataFailure failure = deleteFailures.front();
      deleteFailures.erase(deleteFailures.begin());
      throw failure;
    }
    co_return;
  };
  account::AccountPageDeps deps{.auth = &ann.auth, .settings = settings, .teams = teams};
  deps.data = &ports;
  auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
  shell->navigator().push(page);
  page->show_all();
  ASSERT_TRUE(testing::spinUntil([&] { return findNamed(*shell, "tamlo-account-delete") != nullptr; }, 5000));

  // First pass: declining the confirmation opens no data dialog and calls no port.
  press(*shell, "tamlo-account-delete");
  ASSERT_TRUE(shell->dialogOpen());
  shell->answerDialog(false);
  EXPECT_FALSE(shell->dialogOpen());
  EXPECT_EQ(dataDialog(), nullptr);
  EXPECT_TRUE(calls.empty()) << "cancelled: nothing runs";

  press(*shell, "tamlo-account-delete");
  shell->answerDialog(true);
  ASSERT_TRUE(testing::spinUntil([] { return dataDialogShows("tamlo-delete-password"); }, 5000));
  // A wrong password runs only the check, and the dialog shows the wrong-password note.
  typeInto("tamlo-delete-password", "wrong");
  press(*dataDialog(), "tamlo-data-dialog-button-1");
  ASSERT_TRUE(testing::spinUntil([] { return dataDialogShows("tamlo-delete-note"); }, 5000));
  auto* note = dynamic_cast<Gtk::Label*>(findNamed(*dataDialog(), "tamlo-delete-note"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->get_text(), ui::texts().accountDeleteWrongPassword());
  EXPECT_EQ(calls, std::vector<std::string>{"check wrong"}) << "a wrong password runs nothing";

  // The right password passes the check, the export throws, and the error view shows.
  typeInto("tamlo-delete-password", "right");
  press(*dataDialog(), "tamlo-data-dialog-button-1");
  ASSERT_TRUE(testing::spinUntil(failureShown, 5000));
  EXPECT_EQ(calls, (std::vector<std::string>{"check wrong", "check right", "export"}));
  exportFails = false;
  press(*dataDialog(), "tamlo-data-dialog-button-1");  // retry: the export now works, the deletion fails
  // Five calls: the export now succeeds and the deletion fails with the 500.
  ASSERT_TRUE(testing::spinUntil([&] { return failureShown() && calls.size() == 5; }, 5000));
  press(*dataDialog(), "tamlo-data-dialog-button-1");  // retry: no new export; the session has ended
  // Six calls: only a deletion, because the finished export is reused; it fails with the ended
  // session.
  ASSERT_TRUE(testing::spinUntil([&] { return failureShown() && calls.size() == 6; }, 5000));
  // After an ended session, the retry goes back to the password view instead of deleting again.
  press(*dataDialog(), "tamlo-data-dialog-button-1");
  ASSERT_TRUE(testing::spinUntil([] { return dataDialogShows("tamlo-delete-password"); }, 5000))
      << "an ended session asks for the password again";
  typeInto("tamlo-delete-password", "right");
  press(*dataDialog(), "tamlo-data-dialog-button-1");
  // The check passes and a deletion without a new export succeeds; the dialog then shows the
  // export's file name. Eight calls in all.
  ASSERT_TRUE(testing::spinUntil([] { return dataDialogShows("tamlo-export-file-name"); }, 5000));
  EXPECT_EQ(calls, (std::vector<std::string>{"check wrong", "check right", "export", "export", "delete",
                                             "delete", "check right", "delete"}));
  // The first button closes the finished dialog.
  press(*dataDialog(), "tamlo-data-dialog-button-0");
  EXPECT_TRUE(testing::spinUntil([] { return dataDialog() == nullptr; }, 5000));
}

}  // namespace
}  // namespace tamlo
