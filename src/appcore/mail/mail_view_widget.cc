#include "mail/mail_view_widget.h"

#include <algorithm>

#include "l10n/app_texts.h"
#include "mail/mail_actions.h"
#include "mail/mail_text.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tamlo::mail {

namespace {

// A subject is a line of a header, yet wraps: more than a name.
constexpr std::size_t kSubjectMax = 300;

}  // namespace

MailView::MailView(MailService& service, const std::filesystem::path& filterFolder, models::TaskMail mail,
                   MailViewLook look, MailViewHooks hooks)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      service_(service),
      mail_(std::move(mail)),
      look_(std::move(look)),
      hooks_(std::move(hooks)) {
  set_name("tamlo-mail-view");
  set_border_width(12);
  MailBodyView::Hooks bodyHooks;
  bodyHooks.openLink = [this](const std::string& uri) {
    if (hooks_.openLink) hooks_.openLink(uri);
  };
  // The body takes the height it needs; the page scrolls as a whole.
  bodyHooks.heightKnown = [this](int height) {
    gtk_widget_set_size_request(body_->widget(), -1, std::clamp(height, 40, 4000));
  };
  body_ = makeMailBodyView(filterFolder, bodyHooks);
  buildHeader();
  pack_start(header_, false, false);
  pack_start(blockedBar_, false, false);
  pack_start(bodyBox_, true, true);
  pack_start(attachmentsBox_, false, false);
  pack_end(actions_, false, false);
  auto& t = ui::texts();
  auto answer = [this](std::function<ComposeStart()> start) {
    return [this, start = std::move(start)] {
      if (!hooks_.compose) return;
      runAction([this, start] { return hooks_.compose(start()); });
    };
  };
  addTool(actions_, t.mailReply(), "tamlo-mail-reply", answer([this] { return replyStart(mail_); }));
  addTool(actions_, t.mailReplyAll(), "tamlo-mail-reply-all",
          answer([this] { return replyAllStart(mail_, look_.userEmail, look_.inboundDomain); }));
  addTool(actions_, t.mailForward(), "tamlo-mail-forward",
          answer([this] { return forwardStart(mail_, look_.forwardPrefix); }));
  notice_.set_name("tamlo-mail-notice");
  notice_.set_opacity(0.7);
  // One web view for the page's life: the body is loaded again, never re-packed.
  bodyBox_.pack_start(notice_, false, false);
  if (body_) bodyBox_.pack_start(*Glib::wrap(body_->widget()), true, true);
  show_all();
  notice_.hide();
  platform::spawn(load(), "mail");
}

MailView::~MailView() {
  *alive_ = false;
}

Gtk::Button* MailView::textButton(const std::string& label, const char* name, std::function<void()> onClick) {
  auto* b = Gtk::make_managed<Gtk::Button>(label);
  b->set_name(name);
  b->signal_clicked().connect(std::move(onClick));
  return b;
}

void MailView::buildHeader() {
  auto& t = ui::texts();
  // Everything of the header was written by the sender.
  auto* subject = Gtk::make_managed<Gtk::Label>(
      mail_.subject.empty() ? t.mailNoSubject() : isolatedOutsideText(mail_.subject, kSubjectMax));
  subject->set_xalign(0);
  subject->set_line_wrap(true);
  subject->get_style_context()->add_class("title");
  header_.pack_start(*subject, false, false);
  auto row = [&](const std::string& name, const std::string& value) {
    auto* l = Gtk::make_managed<Gtk::Label>(name + ": " + value);
    l->set_xalign(0);
    l->set_ellipsize(Pango::ELLIPSIZE_END);
    header_.pack_start(*l, false, false);
  };
  row(t.mailFieldFrom(), isolatedOutsideText(mail_.displayFrom()));
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ", ") + isolatedOutsideText(a);
    return out;
  };
  if (!mail_.toAddresses.empty()) row(t.mailFieldTo(), join(mail_.toAddresses));
  if (!mail_.ccAddresses.empty()) row(t.mailFieldCc(), join(mail_.ccAddresses));
  tools_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  addTool(*tools_, t.mailOriginalColors(), "tamlo-mail-colours", [this] { setOriginalColours(!original_); });
  addTool(*tools_, t.mailMarkUnread(), "tamlo-mail-unread",
          [this] { platform::spawn(markUnread(), "mail"); });
  addTool(*tools_, t.mailOpenInClient(), "tamlo-mail-open-client", [this] {
    if (hooks_.openInClient) runBusy([this] { return hooks_.openInClient(mail_); });
  });
  if (mail_.isIncoming())
    addTool(*tools_, t.mailBlockSender(), "tamlo-mail-block", [this] {
      // The view stays as it is: no busy phase.
      if (hooks_.blockSender) platform::spawn(hooks_.blockSender(mail_), "mail");
    });
  addTool(*tools_, t.mailDelete(), "tamlo-mail-delete", [this] {
    if (hooks_.deleteMail) runAction([this] { return hooks_.deleteMail(mail_); });
  });
  header_.pack_start(*tools_, false, false);
}

void MailView::addTool(Gtk::Box& tools, const std::string& label, const char* name,
                       std::function<void()> onClick) {
  auto* b = textButton(label, name, std::move(onClick));
  b->set_tooltip_text(label);
  tools.pack_start(*b, false, false);
}

void MailView::setBusy(bool busy) {
  busy_ = busy;
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(tools_), static_cast<Gtk::Widget*>(&actions_),
                         static_cast<Gtk::Widget*>(&attachmentsBox_)})
    if (w) w->set_sensitive(!busy);
}

void MailView::runAction(std::function<platform::Task<bool>()> action) {
  if (busy_) return;
  setBusy(true);
  platform::spawn(
      [](MailView* self, std::shared_ptr<bool> alive,
         std::function<platform::Task<bool>()> action) -> platform::Task<void> {
        bool done = false;
        try {
          done = co_await action();
        } catch (...) {
          log::line("mail", "action failed: " + describeError(std::current_exception()));
        }
        if (!*alive) co_return;
        self->setBusy(false);
        if (!done) co_return;
        self->changed_ = true;
        if (self->hooks_.close) self->hooks_.close(true);
      }(this, alive_, std::move(action)),
      "mail");
}

void MailView::runBusy(std::function<platform::Task<void>()> action) {
  runAction([action = std::move(action)]() -> platform::Task<bool> {
    return [](std::function<platform::Task<void>()> action) -> platform::Task<bool> {
      co_await action();
      co_return false;
    }(action);
  });
}

platform::Task<void> MailView::markUnread() {
  auto alive = alive_;
  try {
    if (hooks_.setRead) {
      co_await hooks_.setRead(mail_, false);
    } else {
      co_await service_.markRead(mail_.id, false);
    }
  } catch (...) {
    log::line("mail", "markRead failed: " + describeError(std::current_exception()));
    co_return;
  }
  if (!*alive) co_return;
  changed_ = true;
  if (hooks_.close) hooks_.close(true);
}

void MailView::setOriginalColours(bool on) {
  original_ = on;
  auto& t = ui::texts();
  for (auto* w : tools_->get_children())
    if (w->get_name() == "tamlo-mail-colours") {
      auto* b = static_cast<Gtk::Button*>(w);
      b->set_label(on ? t.mailAppColors() : t.mailOriginalColors());
      b->set_tooltip_text(b->get_label());
    }
  rebuildBody();
}

platform::Task<void> MailView::load() {
  auto alive = alive_;
  auto html = co_await service_.loadHtml(mail_);
  auto attachments = co_await service_.fetchAttachments(mail_.id);
  if (!*alive) co_return;
  html_ = std::move(html);
  attachments_ = std::move(attachments);
  loaded_ = true;
  rebuildBody();
  rebuildAttachments();
  if (!mail_.readAt) {
    try {
      if (hooks_.setRead) {
        co_await hooks_.setRead(mail_, true);
      } else {
        co_await service_.markRead(mail_.id, true);
      }
      if (*alive) changed_ = true;
    } catch (...) {
      log::line("mail", "markRead failed: " + describeError(std::current_exception()));
    }
  }
}

void MailView::rebuildBody() {
  auto& t = ui::texts();
  for (auto* child : blockedBar_.get_children()) blockedBar_.remove(*child);
  const bool hasHtml = html_ && !trimText(*html_).empty();
  if (!hasHtml || !body_) {
    notice_.set_text(mail_.htmlPath || !body_ ? t.mailLoadFailed() : t.mailBodyEmpty());
    if (body_) gtk_widget_hide(body_->widget());
    notice_.show();
    return;
  }
  auto* web = Glib::wrap(body_->widget());
  if (!imagesShown_ && hasBlockedImages(*html_)) {
    auto* label = Gtk::make_managed<Gtk::Label>(t.mailBlockedImages());
    blockedBar_.pack_start(*label, false, false);
    blockedBar_.pack_end(*textButton(t.mailShowImages(), "tamlo-mail-show",
                                     [this] {
                                       imagesShown_ = true;
                                       rebuildBody();
                                     }),
                         false, false);
  }
  const BodyColours colours =
      bodyColours(look_.dark, original_, look_.highestSurface, look_.surface, look_.onSurface);
  const std::string source = imagesShown_ ? unblockImages(*html_) : *html_;
  const std::string prepared = prepareForDisplay(source, colours.neutralize, colours.background);
  const std::string page = "<html><head><style>body{margin:12px;font:14px sans-serif;background:" +
                           theme::cssColor(colours.background) + ";color:" + theme::cssColor(colours.text) +
                           "}p{margin:0 0 6px 0}div,table,tr,td{margin:0}</style></head><body>" + prepared +
                           "</body></html>";
  notice_.hide();
  web->show();
  if (imagesShown_) {
    body_->allowImages(page);
  } else {
    body_->show(page);
  }
  blockedBar_.show_all();
}

void MailView::rebuildAttachments() {
  auto& t = ui::texts();
  for (auto* child : attachmentsBox_.get_children()) attachmentsBox_.remove(*child);
  if (attachments_.empty()) return;
  auto* title = Gtk::make_managed<Gtk::Label>(t.mailAttachmentsTitle());
  title->set_xalign(0);
  attachmentsBox_.pack_start(*title, false, false);
  for (const auto& a : attachments_) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    // The name the desktop gets, its extension kept in sight however long it is.
    auto* shown = Gtk::make_managed<Gtk::Label>(sanitizeFileName(a.fileName));
    shown->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    shown->set_xalign(0);
    shown->set_name("tamlo-mail-attachment-name");
    auto* name = Gtk::make_managed<Gtk::Button>();
    name->add(*shown);
    name->set_relief(Gtk::RELIEF_NONE);
    name->set_name("tamlo-mail-attachment");
    name->signal_clicked().connect([this, a] {
      if (hooks_.openAttachment) runBusy([this, a] { return hooks_.openAttachment(a); });
    });
    auto* save = Gtk::make_managed<Gtk::Button>();
    save->set_image_from_icon_name("document-save-symbolic", Gtk::ICON_SIZE_MENU);
    save->set_relief(Gtk::RELIEF_NONE);
    save->set_name("tamlo-mail-attachment-save");
    save->set_tooltip_text(ui::texts().attachDownload());
    save->signal_clicked().connect([this, a] {
      if (hooks_.saveAttachment) runBusy([this, a] { return hooks_.saveAttachment(a); });
    });
    auto* keep = Gtk::make_managed<Gtk::Button>();
    keep->set_image_from_icon_name("mail-attachment-symbolic", Gtk::ICON_SIZE_MENU);
    keep->set_relief(Gtk::RELIEF_NONE);
    keep->set_name("tamlo-mail-attachment-to-task");
    keep->set_tooltip_text(ui::texts().mailSaveToTask());
    keep->signal_clicked().connect([this, a] {
      if (hooks_.saveToTask) runBusy([this, a] { return hooks_.saveToTask(a); });
    });
    row->pack_start(*name, true, true);
    row->pack_end(*keep, false, false);
    row->pack_end(*save, false, false);
    attachmentsBox_.pack_start(*row, false, false);
  }
  attachmentsBox_.show_all();
}

}  // namespace tamlo::mail
