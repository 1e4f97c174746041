// The mail screens over a fake mail backend inside the app shell: an address
// is shown, copied or reported missing; deleting asks first; the compose and
// view pages answer once they are gone.
#include "mail/mail_screens_gtk.h"

#include "mail/mail_body_view_gtk.h"
#include "mail/mail_view_widget.h"

#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <memory>

#include "attachments/private_temp_dir.h"
#include "l10n/app_texts.h"
#include "support/fake_mail_backend.h"
#include "support/gtk_ready.h"
#include "support/pointer_input.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "support/widget_tree.h"
#include "theme/color.h"
#include "ui/support/shell_window.h"
#include "widgets/app_shell.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::spinUntil;

// The desktop's dialogs, answered as cancelled.
class NoPicker : public attachments::FilePicker {
 public:
  platform::Task<std::optional<std::string>> pickOpen(std::string, std::vector<std::string>) override {
    co_return std::nullopt;
  }
  platform::Task<std::optional<std::string>> pickSave(std::string, std::string) override {
    co_return std::nullopt;
  }
};

class MailScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when GTK has no display, since every later step needs a realised, shown window.
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
    // English texts, so the strings the tests compare against ("Address copied", "Email deleted")
    // match what the screens show.
    ui::setTextsLocale("en");
    window = std::make_unique<Gtk::Window>();
    // shell points into the widget tree owned by window. It stays valid until TearDown resets
    // window.
    shell = &tamlo::testing::showShell(*window, f.clock, {800, 600}, "list");
    // The handoff gets the private folder and the command list {"true"}. The report test swaps in
    // {"false"} and then expects the open-in-client failure report, so this list decides how
    // opening in a client turns out.
    handoff = std::make_unique<MailHandoff>(f.service, folder, std::vector<std::string>{"true"});
    // Designated initializers must follow the declaration order of MailScreensPorts. The default
    // MailViewLook leaves the view off the theme's colours; useThemedScreens replaces this look.
    MailScreensPorts ports{.shell = *shell, .preferences = *f.prefs, .clock = f.clock, .picker = picker};
    ports.look = [] { return MailViewLook{}; };
    // Each read report is logged as "<task> read" or "<task> unread", so tests compare the log as
    // plain strings.
    ports.badgeRead = [this](const std::string& task, bool read) {
      badges.push_back(task + (read ? " read" : " unread"));
    };
    // A deleted mail that had no readAt is logged as "<task> gone unread". The delete test expects
    // exactly that for the fixture mail.
    ports.badgeDeleted = [this](const std::string& task, bool wasUnread) {
      badges.push_back(task + (wasUnread ? " gone unread" : " gone"));
    };
    // MailScreens keeps the ports, whose callbacks capture this and whose references name shell,
    // prefs, clock and picker. All of these must outlive screens.
    screens = std::make_unique<MailScreens>(f.service, *handoff, folder.path(), std::move(ports));
    // Seeds the clipboard with a known text, so a test can tell a copy apart from no copy.
    Gtk::Clipboard::get()->set_text("before");
    // The fixture mail is incoming, on task t1, and unread because readAt is left unset. Tests
    // change it before opening it.
    mail.id = "m1";
    mail.taskId = "t1";
    mail.direction = "in";
    mail.fromAddress = "anna@example.org";
    mail.subject = "Offer";
  }
  void TearDown() override {
    // Screens go first. picker and badges are declared after screens and would otherwise be
    // destroyed before it, while its callbacks still refer to them.
    screens.reset();
    // The window goes after the screens, because the shell the screens' ports refer to lives
    // inside it.
    window.reset();
  }

  // Screens whose view takes the theme's colours, as the app's do.
  void useThemedScreens() {
    // The old screens are dropped before the new ones are built, so two MailScreens never share
    // the shell and handoff at once.
    screens.reset();
    MailScreensPorts ports{.shell = *shell, .preferences = *f.prefs, .clock = f.clock, .picker = picker};
    // The palette is read on each call of look, so colours asked for after a theme mode change
    // come from the new mode.
    ports.look = [] {
      const auto& palette = tamlo::testing::themeWorld().state.palette();
      MailViewLook look;
      look.dark = palette.isDarkChrome();
      look.highestSurface = palette.surface2();
      look.surface = palette.bg();
      look.onSurface = palette.textStrong();
      return look;
    };
    screens = std::make_unique<MailScreens>(f.service, *handoff, folder.path(), std::move(ports));
  }

  // Waits with a limit of 3000 for a snackbar. If none appears, it returns whatever currentText
  // gives at that point, and the caller's comparison reports the mismatch.
  std::string snack() {
    spinUntil([&] { return shell->snackBars().isShowing(); }, 3000);
    return shell->snackBars().currentText();
  }
  // Blocks until the clipboard answers and returns its text. The tests expect "before" whenever
  // nothing was copied.
  std::string clipboard() { return Gtk::Clipboard::get()->wait_for_text(); }
  // Runs task on the main loop; its result once it ended.
  template <typename T>
  std::optional<T> run(platform::Task<T> task, const std::function<void()>& meanwhile = {}) {
    // The result is shared with the spawned coroutine. If spinUntil gives up first, the coroutine
    // can still write into it after run returned an empty optional.
    auto result = std::make_shared<std::optional<T>>();
    // The wrapper coroutine takes the task and the result as parameters, not captures. Parameters
    // are kept in the coroutine frame, while captures of this temporary lambda would be gone after
    // the statement.
    platform::spawn([](platform::Task<T> t, std::shared_ptr<std::optional<T>> r) -> platform::Task<void> {
      *r = co_await std::move(t);
    }(std::move(task), result));
    // Lets the task start, for example opening its dialog, before meanwhile acts on it.
    tamlo::testing::drainMainContext();
    // meanwhile plays the person: it answers the dialog or presses back. An ASSERT inside it only
    // leaves the lambda, not the test.
    if (meanwhile) meanwhile();
    // If the task has not ended in time, the optional is empty. It then compares unequal to both
    // true and false, so the caller's EXPECT_EQ fails.
    spinUntil([&] { return result->has_value(); }, 5000);
    return *result;
  }

  // Supplies the fake backend, the service over it, the preferences and the clock that the screens
  // run on.
  testing::Fixture f;
  // Private temporary folder, handed to both the handoff and the screens as their working path.
  attachments::PrivateTempDir folder;
  std::unique_ptr<Gtk::Window> window;
  widgets::AppShell* shell = nullptr;
  std::unique_ptr<MailHandoff> handoff;
  std::unique_ptr<MailScreens> screens;
  models::TaskMail mail;
  NoPicker picker;
  // Ordered log of badgeRead and badgeDeleted calls, in the form "<task> read", "<task> gone
  // unread" and so on.
  std::vector<std::string> badges;
};

// The dialog is shown twice: closed (nothing copied), then confirmed (copied with a snackbar).
// Then copyAddress runs with no address known and reports the generic error.
TEST_F(MailScreensTest, AnAddressIsCopiedFromItsDialogOrReportedMissing) {
  // "list-1" with true gives the list's wording in the dialog title. The fake backend hands back
  // the same address for "task-1" below.
  platform::spawn(screens->showAddress("list-1", true));
  ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
  EXPECT_TRUE(tamlo::testing::findShown(*shell, [](Gtk::Widget& w) {
    auto* l = dynamic_cast<Gtk::Label*>(&w);
    return l && l->get_text() == "This list's email address";
  }));
  // The address in its own box, selectable, apart from the sentence under it.
  auto* boxed = dynamic_cast<Gtk::Label*>(
      tamlo::testing::findShown(*shell, [](Gtk::Widget& w) { return w.get_name() == "tamlo-dialog-boxed"; }));
  // The boxed label is found by its widget name. A missing box stops the test here, before its
  // text is read.
  ASSERT_TRUE(boxed);
  EXPECT_EQ(boxed->get_text(), "box+t1@in.example");
  EXPECT_TRUE(boxed->get_selectable());
  // false answers as if closed; the clipboard must still hold "before".
  shell->answerDialog(false);
  // Runs pending work, so a copy, had it happened, would already show in the clipboard.
  tamlo::testing::drainMainContext();
  EXPECT_EQ(clipboard(), "before") << "closed: nothing copied";

  platform::spawn(screens->showAddress("task-1", false));
  ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
  // Confirming copies the address and shows the snackbar that snack() waits for.
  shell->answerDialog(true);
  EXPECT_EQ(snack(), "Address copied");
  EXPECT_EQ(clipboard(), "box+t1@in.example");

  // No address known: said so, and the clipboard keeps what it held.
  Gtk::Clipboard::get()->set_text("before");
  // With the fake's address cleared, copyAddress shows the generic error text and leaves the
  // clipboard as it was.
  f.backend.address = nullptr;
  platform::spawn(screens->copyAddress("task-2"));
  ASSERT_TRUE(
      spinUntil([&] { return shell->snackBars().currentText() == "An unknown error occurred."; }, 3000));
  EXPECT_EQ(clipboard(), "before");
}

// Three rounds of deleteWithConfirm on the same mail. Cancelling gives false with no backend call.
// Confirming gives true, the snackbar and one badge. A failing backend gives false and the error
// snackbar.
TEST_F(MailScreensTest, DeletingAsksFirstAndTellsTheOutcome) {
  auto cancelled = run(screens->deleteWithConfirm(mail), [&] {
    ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
    shell->answerDialog(false);
  });
  EXPECT_EQ(cancelled, false);
  // The fake backend records each call by name. No "softDelete" means a cancelled dialog stops
  // before the backend is reached.
  EXPECT_EQ(std::count(f.backend.calls.begin(), f.backend.calls.end(), "softDelete"), 0);

  auto deleted = run(screens->deleteWithConfirm(mail), [&] {
    ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
    shell->answerDialog(true);
  });
  EXPECT_EQ(deleted, true);
  EXPECT_EQ(snack(), "Email deleted");
  // Exactly one entry: the cancelled round reported nothing, and the mail had no readAt, so the
  // badge says "gone unread".
  EXPECT_EQ(badges, std::vector<std::string>{"t1 gone unread"});

  // Makes the fake's softDelete fail. The dialog is still asked, and the result is false with its
  // own snackbar.
  f.backend.failing["softDelete"] = true;
  auto failed = run(screens->deleteWithConfirm(mail), [&] {
    ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
    shell->answerDialog(true);
  });
  EXPECT_EQ(failed, false);
  EXPECT_EQ(snack(), "Could not delete the email");
}

TEST_F(MailScreensTest, ThePagesAnswerWhenTheyAreGone) {
  // Back from the compose page without sending: nothing to reload.
  auto sent = run(screens->composeForTask("Report", "t1"), [&] {
    // Depth 2 is the list page plus the compose page pushed on top of it.
    ASSERT_EQ(shell->navigator().depth(), 2u);
    ASSERT_TRUE(tamlo::testing::findNamed(*shell, "tamlo-mail-compose"));
    // A fresh page is not in an error state: no error bar, no recipient
    // error, Cc and Bcc behind their button.
    for (const char* hidden : {"tamlo-mail-send-error", "tamlo-mail-recipient-error", "tamlo-mail-cc"})
      EXPECT_FALSE(tamlo::testing::findNamed(*shell, hidden)->is_visible()) << hidden;
    // The compose page's own back button, found by its widget name.
    auto* back = tamlo::testing::findNamed(*shell, "tamlo-mail-compose-page-back");
    ASSERT_TRUE(back);
    // Builds a button-1 release and hands it straight to the widget. gdk_event_free drops a
    // reference on the event's GdkWindow, hence the g_object_ref. A seat pointer is set as the
    // device, as events from the display carry one.
    GdkEvent* e = gdk_event_new(GDK_BUTTON_RELEASE);
    e->button.window = GDK_WINDOW(g_object_ref(back->get_window()->gobj()));
    e->button.button = 1;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(back->gobj(), e);
    gdk_event_free(e);
  });
  // Leaving by the back button means nothing was sent, and the page is popped back to depth 1.
  EXPECT_EQ(sent, false);
  EXPECT_EQ(shell->navigator().depth(), 1u);

  // An unread mail is marked read in the view: the list reloads after it.
  auto reload = run(screens->openMail(mail), [&] {
    ASSERT_TRUE(spinUntil(
        [&] { return std::count(f.backend.calls.begin(), f.backend.calls.end(), "putRead") > 0; }, 5000));
    // Lets the putRead result be handled before the page is popped.
    tamlo::testing::drainMainContext();
    shell->navigator().pop();
  });
  EXPECT_EQ(reload, true);
  EXPECT_EQ(badges.back(), "t1 read");
}

// A message file no program took: the report stays, with "Save" and a
// close control; Escape takes the report away first, then the page.
TEST_F(MailScreensTest, AReportThatStaysCanBeDismissed) {
  // Screens are reset before the handoff is replaced, because they hold a reference to *handoff.
  screens.reset();
  // {"false"} instead of the fixture's {"true"}, which leads to the open-in-client failure report
  // below.
  handoff = std::make_unique<MailHandoff>(f.service, folder, std::vector<std::string>{"false"});
  MailScreensPorts ports{.shell = *shell, .preferences = *f.prefs, .clock = f.clock, .picker = picker};
  ports.look = [] { return MailViewLook{}; };
  screens = std::make_unique<MailScreens>(f.service, *handoff, folder.path(), std::move(ports));
  // readAt is set, so opening does not mark the mail read or call putRead.
  mail.readAt = 1;
  mail.bodyText = "Plain words.";
  platform::spawn(screens->openMail(mail));
  ASSERT_TRUE(spinUntil([&] { return tamlo::testing::findNamed(*shell, "tamlo-mail-open-client"); }, 5000));
  static_cast<Gtk::Button*>(tamlo::testing::findNamed(*shell, "tamlo-mail-open-client"))->clicked();
  // The expected report text is taken from the localised texts, not written out.
  EXPECT_EQ(snack(), ui::texts().mailOpenInClientFailed());
  auto* close = tamlo::testing::findNamed(*shell, "tamlo-snackbar-close");
  // The report offers a close control and stays until it is dismissed.
  ASSERT_TRUE(close && close->is_visible());
  auto* page = dynamic_cast<widgets::EscapeGuardedPage*>(shell->navigator().top());
  ASSERT_TRUE(page);
  // The first unclaimed Escape is handled (true) by hiding the report; the page stays.
  EXPECT_TRUE(page->onUnclaimedEscape());
  EXPECT_FALSE(shell->snackBars().isShowing());
  EXPECT_EQ(shell->navigator().depth(), 2u) << "the first Escape only took the report";
  // With no report left, Escape pops the page. The drain lets the pop finish before depth is read.
  page->onUnclaimedEscape();
  tamlo::testing::drainMainContext();
  EXPECT_EQ(shell->navigator().depth(), 1u);
}

// Every text the view and the compose page draw on the page itself (not
// inside a button or a field, which draw their own ground) reads on the
// page's background in the light, the dark and the accessible look.
TEST_F(MailScreensTest, TheMailPagesReadInEveryLook) {
  tamlo::testing::themeWorld();
  mail.readAt = 1;
  mail.bodyText = "Plain words.";
  mail.toAddresses = {"box+t1@in.example"};
  // One attachment row, so the view's file list has labels to check too.
  f.backend.attachmentRows = {{{"id", "a1"},
                               {"mail_id", "m1"},
                               {"user_id", "u1"},
                               {"task_id", "t1"},
                               {"storage_path", "u1/t1/m1/0_Offer.pdf"},
                               {"file_name", "Offer.pdf"},
                               {"file_size", 1200},
                               {"is_inline", false}}};
  // Returns the contrast between a label's seen colour and the page ground. The label colour is
  // blended over the ground by alpha times opacity. For example, white at alpha 0.6 over black
  // blends to 153 per channel, and that grey is compared with black.
  auto contrastOnPage = [&](Gtk::Widget& page, Gtk::Label& label) {
    GdkRGBA* ground = nullptr;
    gtk_style_context_get(page.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "background-color",
                          &ground, nullptr);
    const Gdk::RGBA bg = Glib::wrap(ground);
    const Gdk::RGBA fg = label.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    // a joins the colour's alpha with the widget's opacity. With a of 1 the label colour is used
    // unchanged.
    const double a = fg.get_alpha() * label.get_opacity();
    auto mix = [&](double f, double b) {
      // Blends one channel and scales it to 0..255. For example, f 1.0, b 0.0 and a 0.5 gives
      // lround(127.5) = 128.
      return static_cast<uint32_t>(std::lround((f * a + b * (1 - a)) * 255));
    };
    auto argb = [](uint32_t r, uint32_t g, uint32_t b) {
      // Packs an opaque colour. For example, r 128, g 0, b 255 gives 0xFF8000FF. Each part must
      // already lie in 0..255.
      return theme::Argb(0xFF000000u | r << 16 | g << 8 | b);
    };
    // The ground is taken as opaque; its own alpha is not used.
    const theme::Argb back = argb(std::lround(bg.get_red() * 255), std::lround(bg.get_green() * 255),
                                  std::lround(bg.get_blue() * 255));
    const theme::Argb front = argb(mix(fg.get_red(), bg.get_red()), mix(fg.get_green(), bg.get_green()),
                                   mix(fg.get_blue(), bg.get_blue()));
    return theme::contrastRatio(front, back);
  };
  // For each of the three modes: set the mode, wait for the window to settle, then check every
  // visible, non-empty label of the top page against the 4.5 ratio.
  auto checkLooks = [&](const std::string& stem) {
    for (const auto mode :
         {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible}) {
      tamlo::testing::themeWorld().settings.setThemeMode(mode);
      // The second argument is true for dark and accessible and false for light.
      EXPECT_TRUE(tamlo::testing::waitThemeSettled(*window, mode != theme::AppThemeMode::light));
      Gtk::Widget* page = shell->navigator().top();
      int checked = 0;
      std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
        // Returning here also skips the children, so labels inside buttons and entries, and
        // everything under hidden widgets, are never checked.
        if (dynamic_cast<Gtk::Button*>(&w) || dynamic_cast<Gtk::Entry*>(&w) || !w.is_visible()) return;
        // Empty labels draw no text and are not counted.
        if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && !label->get_text().empty()) {
          ++checked;
          EXPECT_GE(contrastOnPage(*page, *label), 4.5)
              << stem << " " << theme::appThemeModeName(mode) << ": \"" << label->get_text() << "\"";
        }
        if (auto* c = dynamic_cast<Gtk::Container*>(&w))
          for (auto* child : c->get_children()) walk(*child);
      };
      walk(*page);
      // More than three labels must have been checked, so a page whose walk finds almost nothing
      // cannot pass.
      EXPECT_GT(checked, 3) << stem;
    }
    // Screenshots are taken in light and dark only, after the checks. The accessible look is
    // checked but not shot.
    tamlo::testing::themeScreenshots(*window, stem, {theme::AppThemeMode::light, theme::AppThemeMode::dark});
  };

  platform::spawn(screens->openMail(mail));
  ASSERT_TRUE(spinUntil(
      [&] {
        auto* text = tamlo::testing::findNamed(*shell, "tamlo-mail-web");
        return text && text->is_visible();
      },
      5000));
  // Expands the header, so its labels are on the page during the walk.
  static_cast<Gtk::Button*>(tamlo::testing::findNamed(*shell, "tamlo-mail-expand"))->clicked();
  checkLooks("mail-screens-view");
  // The compose page is pushed over the view, so navigator().top() is now the compose page.
  platform::spawn(screens->composeForTask("Report", "t1"));
  ASSERT_TRUE(spinUntil([&] { return tamlo::testing::findNamed(*shell, "tamlo-mail-compose"); }, 5000));
  // Lets the compose page finish its layout before its labels are read.
  tamlo::testing::drainMainContext();
  checkLooks("mail-screens-compose");
}

// The look changed while a mail is open (from the settings, or the
// desktop's): the body is drawn again in the new colours.
TEST_F(MailScreensTest, AnOpenMailFollowsTheLook) {
  tamlo::testing::themeWorld();
  // Themed screens, so the view's look comes from the palette and follows mode changes.
  useThemedScreens();
  mail.readAt = 1;
  mail.htmlPath = "u1/t1/m1/body.html";
  // The fake's object store is keyed by "mail-files/" followed by the mail's htmlPath.
  f.backend.objects["mail-files/u1/t1/m1/body.html"] = "<p>Guten Tag</p>";
  platform::spawn(screens->openMail(mail));
  MailView* view = nullptr;
  ASSERT_TRUE(spinUntil(
      [&] {
        view = dynamic_cast<MailView*>(
            tamlo::testing::findShown(*shell, [](Gtk::Widget& w) { return dynamic_cast<MailView*>(&w); }));
        // Waits until the view has loaded, its body has finished at least one load, and the page
        // sits on top of the list.
        return view && view->loaded() && view->body() && view->body()->loadsFinished() >= 1 &&
               shell->navigator().depth() == 2;
      },
      20000));
  Gtk::Widget* web = tamlo::testing::findNamed(*shell, "tamlo-mail-web");
  ASSERT_TRUE(web);
  // The body as drawn: its text painted, on a dark or a light ground.
  auto bodyDrawn = [&](bool dark) {
    int x0 = 0, y0 = 0;
    // The widget's origin in window coordinates may lie outside the window. The loops clamp it to
    // the shot's bounds.
    web->translate_coordinates(*window, 0, 0, x0, y0);
    auto shot = tamlo::testing::drawWindow(*window);
    int darkPixels = 0, lightPixels = 0, all = 0;
    for (int y = std::max(y0, 0); y < std::min(y0 + web->get_allocated_height(), shot->get_height()); ++y)
      for (int x = std::max(x0, 0); x < std::min(x0 + web->get_allocated_width(), shot->get_width()); ++x) {
        // Rows start at multiples of the stride, and each pixel takes 4 bytes; the first three are
        // summed.
        const unsigned char* p = shot->get_data() + y * shot->get_stride() + x * 4;
        const int sum = p[0] + p[1] + p[2];
        ++all;
        darkPixels += sum < 3 * 96;
        lightPixels += sum > 3 * 160;
      }
    const int ground = dark ? darkPixels : lightPixels, ink = dark ? lightPixels : darkPixels;
    return all > 0 && ground > all * 8 / 10 && ink > 10;
  };
  // Light first, then dark, then light again, so the change back is checked too.
  EXPECT_TRUE(spinUntil([&] { return bodyDrawn(false); }, 20000));
  tamlo::testing::themeWorld().settings.setThemeMode(theme::AppThemeMode::dark);
  EXPECT_TRUE(spinUntil([&] { return bodyDrawn(true); }, 10000)) << "the body kept the light look";
  tamlo::testing::themeWorld().settings.setThemeMode(theme::AppThemeMode::light);
  EXPECT_TRUE(spinUntil([&] { return bodyDrawn(false); }, 10000));
}

// Whether w is drawn and lies wholly inside the window.
bool insideWindow(Gtk::Window& window, Gtk::Widget* w) {
  // Gives false for a null or unmapped widget, and when its position cannot be translated into the
  // window.
  int x = -1, y = -1;
  if (!w || !w->get_mapped() || !w->translate_coordinates(window, 0, 0, x, y)) return false;
  // For example, in a 640-wide window a widget at x 600 that is 50 wide ends at 650 and counts as
  // outside.
  return x >= 0 && y >= 0 && x + w->get_allocated_width() <= window.get_allocated_width() &&
         y + w->get_allocated_height() <= window.get_allocated_height();
}

// A long subject, an open header, a long text and many files on a small
// window: the body and files scroll, the reply bar and the compose page's
// Send and toolbar stay in the window.
TEST_F(MailScreensTest, TheBarsStayInASmallWindow) {
  window->resize(640, 420);
  // Fails if the pages' minimum size keeps the window taller than 420.
  ASSERT_TRUE(spinUntil([&] { return window->get_allocated_height() == 420; }, 5000))
      << "the pages hold the window at " << window->get_allocated_height() << " px";
  // A subject over 200 characters, to make sure it cannot take over the page.
  mail.subject = "Re: " + std::string(200, 'W') + " and a few words more to wrap";
  mail.fromName = "A sender with a very long display name that goes on and on";
  mail.toAddresses = {"first.person@example.org", "second.person@example.org", "third@example.org"};
  mail.ccAddresses = {"cc.one@example.org", "cc.two@example.org"};
  mail.readAt = 1;
  std::string text;
  // Eighty lines, far more than fits in the 420-high window, so the body has to scroll.
  for (int i = 0; i < 80; ++i) text += "A line of the mail, number " + std::to_string(i) + ".\n";
  mail.bodyText = text;
  for (int i = 0; i < 12; ++i)
    f.backend.attachmentRows.push_back({{"id", "a" + std::to_string(i)},
                                        {"mail_id", "m1"},
                                        {"user_id", "u1"},
                                        {"task_id", "t1"},
                                        {"storage_path", "u1/t1/m1/" + std::to_string(i) + "_f.pdf"},
                                        {"file_name", "Scan " + std::to_string(i) + ".pdf"},
                                        {"file_size", 120000},
                                        {"is_inline", false}});
  platform::spawn(screens->openMail(mail));
  ASSERT_TRUE(spinUntil(
      [&] {
        // Waits until the loading indicator is hidden, which means the mail's content is in place.
        auto* loading = tamlo::testing::findNamed(*shell, "tamlo-mail-loading");
        return loading && !loading->is_visible();
      },
      5000));
  // The expanded header adds the Cc row, which must still fit in the window.
  static_cast<Gtk::Button*>(tamlo::testing::findNamed(*shell, "tamlo-mail-expand"))->clicked();
  ASSERT_TRUE(spinUntil(
      [&] { return insideWindow(*window, tamlo::testing::findNamed(*shell, "tamlo-mail-cc-row")); }, 3000));
  tamlo::testing::drainMainContext();
  for (const char* name :
       {"tamlo-mail-reply", "tamlo-mail-reply-all", "tamlo-mail-forward", "tamlo-mail-title"})
    EXPECT_TRUE(insideWindow(*window, tamlo::testing::findNamed(*shell, name))) << name;
  auto* subject = static_cast<Gtk::Label*>(tamlo::testing::findNamed(*shell, "tamlo-mail-subject"));
  // The subject's height stays under 120, and the full text is kept in its tooltip.
  EXPECT_LT(subject->get_allocated_height(), 120) << "the subject took the page";
  EXPECT_NE(subject->get_tooltip_text().find("and a few words more"), std::string::npos);
  // The files are there, below the body, for the scroller to bring up.
  auto* scroller = tamlo::testing::findNamed(*shell, "tamlo-mail-scroller");
  ASSERT_NE(scroller, nullptr);
  int files = 0;
  // Returning false keeps the search going over every shown widget, so it only counts the file
  // name labels.
  tamlo::testing::findShown(*scroller, [&](Gtk::Widget& w) {
    files += w.get_name() == "tamlo-mail-attachment-name";
    return false;
  });
  EXPECT_EQ(files, 12);
  // Leaves the view before composing, so the compose page sits right above the list.
  shell->navigator().pop();
  tamlo::testing::drainMainContext();

  // Thirty attachments and a set Cc, so the compose page's fields and file list overflow the
  // window.
  ComposeStart start;
  start.taskId = "t1";
  start.subject = mail.subject;
  start.cc = {"cc@example.org"};
  for (int i = 0; i < 30; ++i)
    start.attachments.push_back({{"storage_path", "u1/t1/c/" + std::to_string(i) + "_f.pdf"},
                                 {"file_name", "File " + std::to_string(i) + ".pdf"}});
  platform::spawn(screens->compose(start));
  ASSERT_TRUE(spinUntil(
      [&] { return insideWindow(*window, tamlo::testing::findNamed(*shell, "tamlo-mail-send")); }, 5000));
  tamlo::testing::drainMainContext();
  for (const char* name : {"tamlo-mail-send", "tamlo-mail-toolbar"})
    EXPECT_TRUE(insideWindow(*window, tamlo::testing::findNamed(*shell, name))) << name;
  auto* column = tamlo::testing::findNamed(*shell, "tamlo-mail-compose-scroller");
  ASSERT_NE(column, nullptr);
  // The add button sits inside the compose scroller, so it scrolls with the fields instead of
  // taking fixed room.
  EXPECT_TRUE(tamlo::testing::findNamed(*shell, "tamlo-mail-add")->is_ancestor(*column));
  // The toolbar keeps a row or so; the fields get the rest.
  EXPECT_TRUE(spinUntil([&] { return column->get_allocated_height() > 200; }, 3000))
      << column->get_allocated_height();
  // Opening compose did not make the window grow past 420.
  EXPECT_EQ(window->get_allocated_height(), 420);
}

// Keys as the window gets them: Return copies the address, Escape closes
// its dialog; Tab walks compose's fields in reading order; Escape leaves
// compose with what was typed kept as the draft.
TEST_F(MailScreensTest, KeysDriveTheDialogAndCompose) {
  // Finds the first hardware keycode for keyval, or 0 if there is none. It sends a press and a
  // release to the window, then drains, so the key's effect has happened on return.
  auto press = [&](guint keyval) {
    guint16 code = 0;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                          &keys, &n) &&
        n > 0)
      code = static_cast<guint16>(keys[0].keycode);
    // Frees the keymap entries; g_free does nothing when keys stayed null.
    g_free(keys);
    tamlo::testing::keyAtWindow(*window, keyval, code);
    tamlo::testing::keyAtWindow(*window, keyval, code, false);
    tamlo::testing::drainMainContext();
  };
  platform::spawn(screens->showAddress("list-1", true));
  ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
  // Escape closes the dialog without copying.
  press(GDK_KEY_Escape);
  EXPECT_FALSE(shell->dialogOpen());
  EXPECT_EQ(clipboard(), "before");
  platform::spawn(screens->showAddress("list-1", true));
  ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
  // Return confirms the dialog: the address is copied and the snackbar is shown.
  press(GDK_KEY_Return);
  EXPECT_FALSE(shell->dialogOpen());
  EXPECT_EQ(snack(), "Address copied");
  EXPECT_NE(clipboard(), "before");

  // Same pattern as run: the result is shared, and the coroutine's inputs are passed as parameters
  // so they live in its frame.
  auto result = std::make_shared<std::optional<bool>>();
  ComposeStart start;
  start.taskId = "t1";
  start.subject = "Offer";
  start.cc = {"cc@example.org"};
  platform::spawn(
      [](MailScreens& s, ComposeStart start, std::shared_ptr<std::optional<bool>> r) -> platform::Task<void> {
        *r = co_await s.compose(std::move(start));
      }(*screens, start, result));
  ASSERT_TRUE(
      spinUntil([&] { return tamlo::testing::shownNamed(*shell, "tamlo-mail-to") != nullptr; }, 5000));
  auto* to = static_cast<Gtk::Entry*>(tamlo::testing::findNamed(*shell, "tamlo-mail-to"));
  to->grab_focus();
  // Typed text that the draft must keep after Escape.
  to->set_text("bo@example.org");
  std::vector<std::string> walked;
  // Four Tabs from To must reach Cc, Bcc, Subject and Body in that order. Cc is part of the walk
  // here, where start.cc is set.
  for (int i = 0; i < 4; ++i) {
    press(GDK_KEY_Tab);
    // An empty name stands for no focused widget.
    walked.push_back(window->get_focus() ? window->get_focus()->get_name().raw() : "");
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"tamlo-mail-cc", "tamlo-mail-bcc", "tamlo-mail-subject",
                                              "tamlo-mail-body"}));
  press(GDK_KEY_Escape);
  ASSERT_TRUE(spinUntil([&] { return result->has_value(); }, 3000)) << "Escape left compose open";
  // Leaving by Escape is not a send, so compose answers false.
  EXPECT_FALSE(**result);
  EXPECT_TRUE(spinUntil(
      [&] {
        // The draft is read back from the preferences and must contain the typed address.
        const auto draft = f.prefs->getString("velkanstrom-tamlo.maildraft.u1.t1");
        return draft && draft->find("bo@example.org") != std::string::npos;
      },
      3000))
      << "the typed address was not kept";
}

// Not a check: the mail pages with the mails that strain them, in every
// look and in English and German, written to screenshots/ for a person to
// look at. Run by hand with --gtest_also_run_disabled_tests.
TEST_F(MailScreensTest, DISABLED_WalkTheMailPagesForScreenshots) {
  using theme::AppThemeMode;
  // Themed screens, so the screenshots show the pages in each look's colours.
  useThemedScreens();
  window->resize(800, 880);  // the compose page's files below the body too
  // Builds small PNG bytes once, to serve as the inline picture's data. The buffer from
  // gdk_pixbuf_save_to_buffer is copied into a string and then freed.
  auto png = [] {
    auto logo = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 120, 40);
    logo->fill(0x3366CCFF);
    gchar* bytes = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(logo->gobj(), &bytes, &size, "png", nullptr, nullptr);
    std::string out(bytes, size);
    g_free(bytes);
    return out;
  }();
  // Builds one attachment row. A cid marks the row inline and sets its content_id.
  auto file = [](int i, const std::string& name, int64_t size, const char* cid = nullptr) {
    nlohmann::json row = {{"id", "a" + std::to_string(i)},
                          {"mail_id", "m1"},
                          {"user_id", "u1"},
                          {"task_id", "t1"},
                          {"storage_path", "u1/t1/m1/" + std::to_string(i) + "_" + name},
                          {"file_name", name},
                          {"file_size", size},
                          {"is_inline", cid != nullptr}};
    if (cid) row["content_id"] = cid;
    return row;
  };
  // stem names the screenshots. setUp changes the mail copy and the fake backend for one case.
  struct Case {
    std::string stem;
    std::function<void(models::TaskMail&)> setUp;
  };
  const std::string html = "<p>Guten Tag,</p><p>anbei das <a href=\"https://example.org/a\">Angebot</a>.</p>";
  // The backend changes made by one case carry into the next, which is why several cases clear
  // attachmentRows first.
  const Case cases[] = {
      {"html-blocked",
       [&](models::TaskMail& m) {
         m.htmlPath = "u1/t1/m1/body.html";
         f.backend.objects["mail-files/u1/t1/m1/body.html"] =
             html + "<img data-blocked-src=\"http://127.0.0.1:1/pixel.gif\" width=1 height=1>";
         f.backend.attachmentRows = {file(0, "Angebot.pdf", 120000)};
       }},
      {"long-subject",
       [&](models::TaskMail& m) {
         m.subject = "Re: Fwd: " + std::string(180, 'W') + " \u202Etxt.exe" + std::string(60, ' ') + "end";
         m.fromName = "A sender with a very long display name that goes on and on";
         m.toAddresses = {"first.person@example.org", "second.person@example.org", "third@example.org"};
         m.ccAddresses = {"cc.one@example.org", "cc.two@example.org"};
         m.bodyText = "Short.";
       }},
      {"no-body", [&](models::TaskMail&) { f.backend.attachmentRows.clear(); }},
      {"plain-only",
       [&](models::TaskMail& m) {
         // An outgoing mail whose body holds markup as plain text.
         m.direction = "out";
         m.bodyText = "Ten more, please.\n\n<b>not bold</b>\n-- \nBo";
         f.backend.attachmentRows.clear();
       }},
      {"many-files",
       [&](models::TaskMail& m) {
         m.bodyText = "Files below.";
         f.backend.attachmentRows.clear();
         // Sizes double per file: 900 for i 0 and 900 << 11 = 1843200 for i 11. File 3 gets a
         // 120-character name.
         for (int i = 0; i < 12; ++i)
           f.backend.attachmentRows.push_back(
               file(i, i == 3 ? std::string(120, 'n') + ".pdf" : "Scan " + std::to_string(i) + ".pdf",
                    int64_t(900) << (i % 12)));
       }},
      {"cid-picture",
       [&](models::TaskMail& m) {
         m.htmlPath = "u1/t1/m1/body.html";
         f.backend.objects["mail-files/u1/t1/m1/body.html"] =
             html + "<p><img src=\"cid:logo@example.org\"></p>";
         // The key is "attachments/" plus the storage_path that file(9, "logo.png") builds, so the
         // cid row finds these bytes.
         f.backend.objects["attachments/u1/t1/m1/9_logo.png"] = png;
         f.backend.attachmentRows = {file(9, "logo.png", 300, "<logo@example.org>"),
                                     file(1, "Plan.pdf", 2048)};
       }},
  };
  // Drains first, so each shot shows the settled page in the given modes.
  auto shots = [&](const std::string& stem, std::initializer_list<AppThemeMode> modes) {
    tamlo::testing::drainMainContext();
    tamlo::testing::themeScreenshots(*window, stem, modes);
  };
  for (const char* lang : {"en", "de"}) {
    ui::setTextsLocale(lang);
    const std::string tail = std::string("-") + lang;
    for (const auto& c : cases) {
      // Each case starts from a fresh copy of the fixture mail, read and from one sender.
      models::TaskMail m = mail;
      m.readAt = 1;
      m.fromName = "Anna Berg";
      m.toAddresses = {"box+t1@in.example"};
      c.setUp(m);
      platform::spawn(screens->openMail(m));
      ASSERT_TRUE(spinUntil(
          [&] {
            auto* loading = tamlo::testing::findNamed(*shell, "tamlo-mail-loading");
            return loading && !loading->is_visible();
          },
          5000));
      // The predicate is never true, so this always waits the full 1500.
      spinUntil([] { return false; }, 1500);  // the web view paints in its own process
      // Only the long-subject case is shown with the header expanded.
      if (c.stem == "long-subject")
        static_cast<Gtk::Button*>(tamlo::testing::findNamed(*shell, "tamlo-mail-expand"))->clicked();
      shots("walk-view-" + c.stem + tail,
            {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::accessible});
      // Pops the view, so the next case opens over the list.
      shell->navigator().pop();
      tamlo::testing::drainMainContext();
    }
    // Built positionally, so the values follow the order of ComposeStart's members.
    ComposeStart forward{"t1", "Fwd: Angebot", {}, {"cc@example.org"}, "<a1@example.org>", "m1", {}};
    forward.attachments = {
        {{"storage_path", "u1/t1/m1/0_Angebot.pdf"}, {"file_name", "Angebot.pdf"}},
        {{"storage_path", "u1/t1/m1/1_Plan.pdf"}, {"file_name", std::string(90, 'p') + ".pdf"}}};
    // Files 2 through 15, fourteen more, for sixteen in all.
    for (int i = 2; i < 16; ++i)  // more files than the page is high
      forward.attachments.push_back({{"storage_path", "u1/t1/m1/" + std::to_string(i) + "_s.pdf"},
                                     {"file_name", "Scan " + std::to_string(i) + ".pdf"}});
    platform::spawn(screens->compose(forward));
    // Once the page slid in.
    ASSERT_TRUE(spinUntil(
        [&] {
          // Waits until the page's left edge has slid to within 40 of the window's edge.
          auto* page = tamlo::testing::findNamed(*shell, "tamlo-mail-compose");
          int x = -1, y = -1;
          return page && page->translate_coordinates(*window, 0, 0, x, y) && x >= 0 && x < 40;
        },
        5000));
    // A fixed extra wait of 500 before the shots.
    spinUntil([] { return false; }, 500);
    shots("walk-compose-forward" + tail, {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::accessible});
    // Sending with no recipient shows the page's error state for the next shot.
    static_cast<Gtk::Button*>(tamlo::testing::findNamed(*shell, "tamlo-mail-send"))->clicked();
    shots("walk-compose-no-recipient" + tail, {AppThemeMode::light});
    // Pops compose before the address dialog is shown.
    shell->navigator().pop();
    tamlo::testing::drainMainContext();
    platform::spawn(screens->showAddress("list-1", true));
    ASSERT_TRUE(spinUntil([&] { return shell->dialogOpen(); }, 3000));
    shots("walk-address-dialog" + tail, {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::accessible});
    shell->answerDialog(false);
    tamlo::testing::drainMainContext();
  }
  // Puts the texts back to English after the German round.
  ui::setTextsLocale("en");
}

}  // namespace
}  // namespace tamlo::mail
