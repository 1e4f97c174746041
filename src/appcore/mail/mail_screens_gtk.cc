/*
 * Shows the mail pages and menus inside the app shell: the mail view, the compose page, the
 * per-mail menu sheet and the address dialog. Each page is wrapped in a FramedPage and pushed on
 * the shell's navigator. The coroutine then waits on a Completion that the navigator's pop
 * callback resolves, so callers learn whether anything changed only after the page is gone. The
 * actions_ member does the read, delete, block and hand-off work, reaching the shell through the
 * ports hostPorts() builds. Callbacks that may run after this object is destroyed check a lifetime
 * token first.
 */
#include "mail/mail_screens_gtk.h"

#include "l10n/app_texts.h"
#include "mail/mail_actions.h"
#include "mail/mail_compose_page.h"
#include "platform/log.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/context_sheet_gtk.h"
#include "widgets/page_chrome.h"
#include "widgets/snack_bar.h"

namespace tamlo::mail {
namespace {

// A full page: a back bar over the content, which scrolls. Back and
// Escape both ask leave(), which decides whether the page may go now.
class FramedPage : public Gtk::Box, public widgets::EscapeGuardedPage {
 public:
  FramedPage(const char* name, Gtk::Widget& content, widgets::SnackBarHost& snacks,
             std::function<void()> leave)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), snacks_(snacks), leave_(std::move(leave)) {
    set_name(name);
    // The page draws the theme's background: its texts take the theme's colours.
    get_style_context()->add_class(theme::cssBackgroundClass(theme::PaletteRole::bg));
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    auto* back = widgets::makeHeaderBackButton([this] { leave_(); }, false);
    back->set_name(std::string(name) + "-back");
    bar->pack_start(*back, false, false);
    pack_start(*bar, false, false);
    // The content scrolls its own middle: its bars stay in the window.
    pack_start(content, true, true);
    // The content set its own visibilities (error bars, Cc fields): only
    // the frame is shown here, never show_all() over the page.
    bar->show_all();
    content.show();
    show();
  }
  // Escape first dismisses a report that stays until dismissed.
  bool onUnclaimedEscape() override {
    // Returning true claims the key in both cases, whether a snack bar closed or leave_ ran.
    if (!snacks_.dismissClosable()) leave_();
    return true;
  }

 private:
  widgets::SnackBarHost& snacks_;
  std::function<void()> leave_;
};

// Pops page when it is still the top one (a second tap finds it gone).
void popIfTop(widgets::AppShell& shell, Gtk::Widget* page) {
  if (shell.navigator().top() == page) shell.navigator().pop();
}

}  // namespace

MailScreens::MailScreens(MailService& service, MailHandoff& handoff, std::filesystem::path folder,
                         MailScreensPorts ports)
    : service_(service),
      handoff_(handoff),
      folder_(std::move(folder)),
      ports_(std::move(ports)),
      actions_(service_, handoff_, ports_.picker, hostPorts()) {}

MailScreens::~MailScreens() = default;

MailHostPorts MailScreens::hostPorts() {
  MailHostPorts p;
  // A passing report stays for 4000 ms. This lambda and the ones below capture this and reach
  // ports_.shell only when they are called.
  p.snack = [this](const std::string& text) { snack(text, 4000); };
  p.stickySnack = [this](const std::string& text, const std::string& action, std::function<void()> run) {
    widgets::SnackBar bar;
    bar.text = text;
    bar.actionLabel = action;
    bar.onAction = std::move(run);
    // A zero duration with closable set gives the bar that stays until dismissed; an Escape on a
    // FramedPage closes it before leaving the page.
    bar.durationMs = 0;
    bar.closable = true;
    widgets::showSnackBarSafely(&ports_.shell.snackBars(), std::move(bar));
  };
  p.confirm = [this](std::string title, std::string message, std::string confirm) {
    widgets::ConfirmDialogArgs question;
    question.title = std::move(title);
    question.message = std::move(message);
    question.confirmLabel = std::move(confirm);
    question.destructive = true;
    return ports_.shell.confirm(std::move(question));
  };
  p.badgeRead = ports_.badgeRead;
  p.badgeDeleted = ports_.badgeDeleted;
  // "Save as task attachment" goes through the task's own files.
  if (ports_.media) {
    p.taskFiles = ports_.media->service;
    p.userId = ports_.media->userId;
  }
  return p;
}

void MailScreens::snack(const std::string& text, int64_t ms) {
  widgets::SnackBar bar;
  bar.text = text;
  bar.durationMs = ms;
  widgets::showSnackBarSafely(&ports_.shell.snackBars(), std::move(bar));
}

platform::Task<bool> MailScreens::openMail(models::TaskMail mail) {
  // done resolves only in the navigator's pop callback, so the coroutine returns after the page
  // has left the stack. changed and pageSlot are shared with lambdas that are made before the page
  // exists.
  auto done = std::make_shared<platform::Completion<bool>>();
  auto changed = std::make_shared<bool>(false);
  auto pageSlot = std::make_shared<Gtk::Widget*>(nullptr);
  MailViewHooks hooks =
      actions_.viewHooks([this](ComposeStart start) { return compose(std::move(start)); }, ports_.openLink,
                         [this, changed, pageSlot](bool c) {
                           *changed = *changed || c;
                           // A close that reports a change is remembered even if a later close
                           // reports none, and popIfTop makes a second close harmless.
                           popIfTop(ports_.shell, *pageSlot);
                         });
  auto* view =
      Gtk::make_managed<MailView>(service_, folder_, std::move(mail), ports_.look(), std::move(hooks));
  // The app's look changed while the mail is open: the body takes its colours.
  view->signal_style_updated().connect([this, view, alive = lifetime_.token()] {
    // alive is false once this MailScreens is gone, and the view is then left as it is.
    if (alive) view->setLook(ports_.look());
  });
  auto* page = Gtk::make_managed<FramedPage>("tamlo-mail-view-page", *view, ports_.shell.snackBars(),
                                             [this, pageSlot] { popIfTop(ports_.shell, *pageSlot); });
  *pageSlot = page;
  // The result is true when a close reported a change or when the view itself reports one at pop
  // time.
  ports_.shell.navigator().push(page, [done, changed, view] { done->resolve(*changed || view->changed()); });
  co_return co_await *done;
}

platform::Task<bool> MailScreens::compose(ComposeStart start) {
  auto done = std::make_shared<platform::Completion<bool>>();
  auto sent = std::make_shared<bool>(false);
  auto pageSlot = std::make_shared<Gtk::Widget*>(nullptr);
  ComposeHooks hooks;
  hooks.pickFile =
      [&picker = ports_.picker]() -> platform::Task<std::optional<std::pair<std::string, std::string>>> {
    auto file = co_await attachments::pickAndRead(picker, ui::texts().mailComposeAddAttachment(), {}, "mail");
    if (!file) co_return std::nullopt;
    co_return std::make_pair(file->name, file->bytes);
  };
  hooks.tell = [this](const std::string& text) { snack(text); };
  // A send marks the result even if the page later closes without one. The page then pops if it is
  // still on top.
  hooks.done = [this, sent, pageSlot](bool s) {
    *sent = *sent || s;
    popIfTop(ports_.shell, *pageSlot);
  };
  hooks.media = ports_.media;
  auto* content = Gtk::make_managed<MailComposePage>(service_, ports_.preferences, ports_.clock,
                                                     std::move(start), std::move(hooks));
  // The page's own close: refused while a send runs.
  auto* page = Gtk::make_managed<FramedPage>("tamlo-mail-compose-page", *content, ports_.shell.snackBars(),
                                             [content] { content->requestClose(); });
  *pageSlot = page;
  // Resolves, once the page is popped however it left, with whether any send was reported.
  ports_.shell.navigator().push(page, [done, sent] { done->resolve(*sent); });
  co_return co_await *done;
}

// Starts a fresh compose tied to the task, with only the task id and the subject set.
platform::Task<bool> MailScreens::composeForTask(std::string subject, std::string taskId) {
  ComposeStart start;
  start.taskId = std::move(taskId);
  start.subject = std::move(subject);
  co_return co_await compose(std::move(start));
}

platform::Task<bool> MailScreens::toggleRead(models::TaskMail mail) {
  co_return co_await actions_.toggleRead(std::move(mail));
}

platform::Task<bool> MailScreens::deleteWithConfirm(models::TaskMail mail) {
  co_return co_await actions_.deleteWithConfirm(std::move(mail));
}

platform::Task<bool> MailScreens::showMenu(models::TaskMail mail) {
  // The token is taken before any await, so the chosen action runs only if this object still
  // exists when the sheet answers.
  const platform::AliveToken alive = lifetime_.token();
  auto& t = ui::texts();
  const MailViewLook look = ports_.look();
  // Resolved with the row's action, or with nullptr when the sheet is dismissed without a choice.
  auto chosen = std::make_shared<platform::Completion<std::function<platform::Task<bool>()>>>();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  sheet->set_name("tamlo-mail-menu");
  sheet->set_margin_top(8);
  sheet->set_margin_bottom(16);
  // add captures by reference, which works because it is used only in this function before the
  // first co_await, while sheet and chosen are still in scope.
  auto add = [&](const char* name, const char* icon, const std::string& label,
                 std::function<platform::Task<bool>()> action) {
    auto* row = sheetRow(name, icon, label);
    row->signal_clicked().connect([this, chosen, action = std::move(action)] {
      // The action is handed out here, not run; it runs after the sheet is closed and the await
      // resumes.
      chosen->resolve(action);
      ports_.shell.closeSheet();
    });
    sheet->pack_start(*row, false, false);
  };
  // Sending answers only after the compose page is gone; the list reloads then.
  add("tamlo-mail-menu-reply", "mail-reply-sender-symbolic", t.mailReply(),
      [this, mail] { return compose(replyStart(mail)); });
  add("tamlo-mail-menu-reply-all", "mail-reply-all-symbolic", t.mailReplyAll(),
      [this, mail, look] { return compose(replyAllStart(mail, look.userEmail, look.inboundDomain)); });
  add("tamlo-mail-menu-forward", "mail-forward-symbolic", t.mailForward(),
      [this, mail, look]() -> platform::Task<bool> {
        // The list knows no files: they are read for the forward.
        auto files = co_await service_.fetchAttachments(mail.id);
        co_return co_await compose(forwardStart(mail, look.forwardPrefix, files));
      });
  // The icon and the label offer the opposite of the mail's current read state.
  add("tamlo-mail-menu-read", mail.readAt ? "mail-unread-symbolic" : "mail-read-symbolic",
      mail.readAt ? t.mailMarkUnread() : t.mailMarkRead(), [this, mail] { return toggleRead(mail); });
  add("tamlo-mail-menu-client", "mail-send-receive-symbolic", t.mailOpenInClient(),
      [this, mail]() -> platform::Task<bool> {
        co_await actions_.openInMailClient(mail);
        // The hand-off and blocking change nothing in the list, so they answer false.
        co_return false;
      });
  // Blocking is offered only for incoming mail.
  if (mail.isIncoming())
    add("tamlo-mail-menu-block", "action-unavailable-symbolic", t.mailBlockSender(),
        [this, mail]() -> platform::Task<bool> {
          co_await actions_.blockSender(mail);
          co_return false;
        });
  add("tamlo-mail-menu-delete", "user-trash-symbolic", t.mailDelete(),
      [this, mail] { return deleteWithConfirm(mail); });
  sheet->show_all();
  ports_.shell.showSheet(sheet, [chosen] { chosen->resolve(nullptr); });
  auto action = co_await *chosen;
  // A dismissed sheet or a destroyed object gives false, and no action runs.
  if (!action || !alive) co_return false;
  co_return co_await action();
}

platform::Task<void> MailScreens::showAddress(std::string nodeId, bool isList) {
  const platform::AliveToken alive = lifetime_.token();
  // The address is looked up first; a lookup that gives none shows the generic error instead of
  // the dialog.
  const auto address = co_await service_.addressFor(nodeId);
  if (!alive) co_return;
  auto& t = ui::texts();
  if (!address) {
    snack(t.unknownError());
    co_return;
  }
  widgets::ConfirmDialogArgs dialog;
  dialog.title = isList ? t.mailListAddressTitle() : t.mailTaskAddressTitle();
  dialog.boxed = *address;
  dialog.message = isList ? t.mailListAddressBody() : t.mailTaskAddressBody();
  dialog.confirmLabel = t.mailCopyAddress();
  dialog.cancelLabel = t.close();
  // On confirm, copyAddress looks the address up again instead of reusing this one.
  if (co_await ports_.shell.confirm(std::move(dialog)) && alive) co_await copyAddress(std::move(nodeId));
}

platform::Task<void> MailScreens::copyAddress(std::string nodeId) {
  const platform::AliveToken alive = lifetime_.token();
  const auto address = co_await service_.addressFor(nodeId);
  if (!alive) co_return;
  if (!address) {
    snack(ui::texts().unknownError());
    co_return;
  }
  // Copies the address to the default clipboard, then confirms in a snack bar.
  Gtk::Clipboard::get()->set_text(*address);
  snack(ui::texts().mailAddressCopied());
}

}  // namespace tamlo::mail
