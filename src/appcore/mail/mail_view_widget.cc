/*
 * A vertical GTK box showing one mail. It holds a title bar of icon tools, a header with a
 * collapsible row set, a scrolled part (blocked-images bar, body, attachments) and a bottom reply
 * bar. The constructor builds the widgets and spawns load(). load() fetches the HTML or text, the
 * attachments and the referenced inline parts, then draws the body and the attachment list and
 * marks the mail read. Bodies are made on a worker thread, and a generation counter keeps only the
 * newest one. Every coroutine holds the shared alive_ flag, which the destructor clears, and
 * checks it after each await before touching the view. Leaving actions go through runAction, which
 * blocks other clicks while busy and closes the view through hooks_.close(true) when the action
 * reports success.
 */
#include "mail/mail_view_widget.h"

#include <glib.h>

#include <algorithm>

#include "l10n/app_texts.h"
#include "mail/mail_actions.h"
#include "mail/mail_text.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/worker_thread.h"
#include "theme/theme_css.h"

namespace tamlo::mail {

namespace {

// A subject is a line of a header, yet wraps: more than a name.
constexpr std::size_t kSubjectMax = 300;
// Pictures a body shows by Content-ID: a few, of a sane size; more is not read.
constexpr std::size_t kInlinePartsMax = 40;
// Bytes all inline parts together may take; the check uses each part's declared size, the running
// total its downloaded size.
constexpr int64_t kInlineBytesMax = 8 * 1024 * 1024;
// Minimum width, in pixels, of each header row's name label, so the values line up.
constexpr int kHeaderLabelWidth = 56;
// The header's subject wraps this far, then ends in an ellipsis.
constexpr int kSubjectLines = 3;

// "2026-03-01 09:05" in local time.
std::string localMinute(int64_t ms) {
  // Milliseconds are cut to whole seconds; GLib returns null for an unusable time, which yields an
  // empty date.
  GDateTime* t = g_date_time_new_from_unix_local(ms / 1000);
  if (!t) return {};
  gchar* text = g_date_time_format(t, "%Y-%m-%d %H:%M");
  std::string out = text ? text : "";
  g_free(text);
  g_date_time_unref(t);
  return out;
}

// "cid:a%40b" as a request path names the part "a@b".
std::string partName(const std::string& path) {
  // GLib returns null when the text cannot be unescaped; the path is then used as given.
  gchar* plain = g_uri_unescape_string(path.c_str(), nullptr);
  std::string out = plain ? plain : path;
  g_free(plain);
  // Strips one pair of angle brackets: "<a@b>" becomes "a@b".
  if (out.size() >= 2 && out.front() == '<' && out.back() == '>') out = out.substr(1, out.size() - 2);
  return out;
}

// Colours by the theme's roles: the page reads in the light and dark looks.
void paint(Gtk::Widget& w, theme::PaletteRole role) {
  // Only adds a CSS class, so the actual colour comes from the theme's style sheet.
  w.get_style_context()->add_class(theme::cssForegroundClass(role));
}

}  // namespace

// Builds every widget once. body_ may be null, in which case text bodies go to the plain_ label
// and HTML bodies show the load-failed notice.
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
  // The body takes the height it needs; the part between header and reply bar scrolls.
  bodyHooks.heightKnown = [this](int height) {
    // Example: a reported height of 10 gives 40 and 10000 gives 4000; the width stays free.
    gtk_widget_set_size_request(body_->widget(), -1, std::clamp(height, 40, 4000));
  };
  bodyHooks.inlinePart = [this](const std::string& contentId) -> std::optional<std::string> {
    // inlineParts_ is filled by loadInlineParts. A part left out by its limits or by a failed
    // download answers nullopt.
    auto it = inlineParts_.find(partName(contentId));
    if (it == inlineParts_.end()) return std::nullopt;
    return it->second;
  };
  body_ = makeMailBodyView(filterFolder, bodyHooks);
  // Must run before the visibility loop below, which dereferences colours_ set here.
  buildTitleBar();
  buildHeader();
  pack_start(titleBar_, false, false);
  pack_start(header_, false, false);
  pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  loading_.set_name("tamlo-mail-loading");
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_size_request(32, 32);
  pack_start(loading_, false, false);
  scrolled_.pack_start(blockedBar_, false, false);
  scrolled_.pack_start(bodyBox_, true, true);
  scrolled_.pack_start(attachmentsBox_, false, false);
  scroller_.set_name("tamlo-mail-scroller");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The scroller takes its content's natural height and scrolls only vertically, so long lines
  // must wrap.
  scroller_.set_propagate_natural_height(true);
  scroller_.add(scrolled_);
  pack_start(scroller_, true, true);
  actions_.set_name("tamlo-mail-actions");
  pack_end(actions_, false, false);
  auto& t = ui::texts();
  // The ComposeStart factory runs at click time, so forwardStart sees attachments_ as loaded by
  // then. A compose that reports a sent mail closes the view through runAction.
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
          answer([this] { return forwardStart(mail_, look_.forwardPrefix, attachments_); }));
  notice_.set_name("tamlo-mail-notice");
  paint(notice_, theme::PaletteRole::textMuted);
  cutBar_.set_name("tamlo-mail-cut");
  auto* cutText = Gtk::make_managed<Gtk::Label>(t.mailBodyCut());
  cutText->set_xalign(0);
  cutText->set_line_wrap(true);
  paint(*cutText, theme::PaletteRole::textMuted);
  cutBar_.pack_start(*cutText, true, true);
  // Opens the mail in the client while the view shows busy, then returns to normal; it never
  // closes the view.
  cutBar_.pack_end(*textButton(t.mailOpenInClient(), "tamlo-mail-open-rest",
                               [this] {
                                 if (hooks_.openInClient)
                                   runBusy([this] { return hooks_.openInClient(mail_); });
                               }),
                   false, false);
  plain_.set_name("tamlo-mail-text");
  plain_.set_selectable(true);
  plain_.set_line_wrap(true);
  plain_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  plain_.set_xalign(0);
  plain_.set_yalign(0);
  paint(plain_, theme::PaletteRole::textBody);
  // One web view for the page's life: the body is loaded again, never re-packed.
  bodyBox_.pack_start(notice_, false, false);
  bodyBox_.pack_start(cutBar_, false, false);
  bodyBox_.pack_start(plain_, false, false);
  if (body_) {
    gtk_widget_set_name(body_->widget(), "tamlo-mail-web");
    bodyBox_.pack_start(*Glib::wrap(body_->widget()), true, true);
  }
  // show_all first, then the state-driven widgets are hidden and marked no-show-all, so a later
  // show_all by the host leaves them as the view's state sets them.
  show_all();
  // The page host shows pages with show_all(): what the view shows or hides
  // by its state keeps its own visibility.
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&notice_, &cutBar_, &plain_, &moreRows_, colours_, &loading_}) {
    w->set_no_show_all(true);
    w->hide();
  }
  if (body_) {
    // The web view is a raw GtkWidget, so the same treatment uses the C calls.
    gtk_widget_set_no_show_all(body_->widget(), TRUE);
    gtk_widget_hide(body_->widget());
  }
  loading_.show();
  loading_.start();
  // load() stops and hides the spinner once everything is read.
  platform::spawn(load(), "mail");
}

// Coroutines still pending keep their own copy of the flag and return without touching the freed
// view.
MailView::~MailView() {
  *alive_ = false;
}

// The button is managed: the container it is packed into owns and frees it.
Gtk::Button* MailView::textButton(const std::string& label, const char* name, std::function<void()> onClick) {
  auto* b = Gtk::make_managed<Gtk::Button>(label);
  b->set_name(name);
  b->signal_clicked().connect(std::move(onClick));
  return b;
}

void MailView::buildTitleBar() {
  auto& t = ui::texts();
  // Everything of the header was written by the sender.
  auto* title = Gtk::make_managed<Gtk::Label>(
      mail_.subject.empty() ? t.mailNoSubject() : isolatedOutsideText(mail_.subject, kSubjectMax));
  title->set_name("tamlo-mail-title");
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  // The tooltip keeps the full title visible when the label is ellipsized.
  title->set_tooltip_text(title->get_text());
  title->set_hexpand(true);
  title->get_style_context()->add_class("heading");
  paint(*title, theme::PaletteRole::textStrong);
  titleBar_.pack_start(*title, true, true);
  tools_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  iconTool(*tools_, "color-select-symbolic", t.mailOriginalColors(), "tamlo-mail-colours",
           [this] { setOriginalColours(!original_); });
  // iconTool packs at the end, so the last child is the colour button; this must run before the
  // next tool is added.
  colours_ = static_cast<Gtk::Button*>(tools_->get_children().back());
  iconTool(*tools_, "mail-unread-symbolic", t.mailMarkUnread(), "tamlo-mail-unread",
           [this] { platform::spawn(markUnread(), "mail"); });
  iconTool(*tools_, "mail-send-receive-symbolic", t.mailOpenInClient(), "tamlo-mail-open-client", [this] {
    if (hooks_.openInClient) runBusy([this] { return hooks_.openInClient(mail_); });
  });
  // The block tool exists only for incoming mail.
  if (mail_.isIncoming())
    iconTool(*tools_, "action-unavailable-symbolic", t.mailBlockSender(), "tamlo-mail-block", [this] {
      // The view stays as it is: no busy phase.
      if (hooks_.blockSender) platform::spawn(hooks_.blockSender(mail_), "mail");
    });
  iconTool(*tools_, "user-trash-symbolic", t.mailDelete(), "tamlo-mail-delete", [this] {
    // Deletion goes through runAction; a true result closes the view with changed set.
    if (hooks_.deleteMail) runAction([this] { return hooks_.deleteMail(mail_); });
  });
  titleBar_.pack_end(*tools_, false, false);
}

void MailView::buildHeader() {
  auto& t = ui::texts();
  const std::string shownSubject =
      mail_.subject.empty() ? t.mailNoSubject() : isolatedOutsideText(mail_.subject, kSubjectMax);
  auto* subject = Gtk::make_managed<Gtk::Label>(shownSubject);
  subject->set_name("tamlo-mail-subject");
  subject->set_xalign(0);
  subject->set_line_wrap(true);
  // A word longer than the window breaks instead of widening the page; a
  // long subject gives up lines, never the reply bar's place.
  subject->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // GTK applies the line limit only together with ellipsizing, set next.
  subject->set_lines(kSubjectLines);
  subject->set_ellipsize(Pango::ELLIPSIZE_END);
  subject->set_tooltip_text(shownSubject);
  subject->get_style_context()->add_class("title");
  paint(*subject, theme::PaletteRole::textStrong);
  header_.pack_start(*subject, false, false);
  // From goes straight into header_; the other rows go into moreRows_, packed after it and hidden
  // until expanded.
  fillHeaderRows();
  header_.pack_start(moreRows_, false, false);
  expand_.set_name("tamlo-mail-expand");
  expand_.set_relief(Gtk::RELIEF_NONE);
  expand_.set_halign(Gtk::ALIGN_START);
  expand_.set_image_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_MENU);
  expand_.set_tooltip_text(t.mailHeaderMore());
  // moreRows_ is no-show-all, so set_visible alone decides whether it shows.
  expand_.signal_clicked().connect([this] {
    auto& t = ui::texts();
    expanded_ = !expanded_;
    moreRows_.set_visible(expanded_);
    expand_.set_image_from_icon_name(expanded_ ? "pan-up-symbolic" : "pan-down-symbolic",
                                     Gtk::ICON_SIZE_MENU);
    expand_.set_tooltip_text(expanded_ ? t.mailHeaderLess() : t.mailHeaderMore());
  });
  header_.pack_start(expand_, false, false);
}

void MailView::fillHeaderRows() {
  auto& t = ui::texts();
  auto row = [](Gtk::Box& box, const std::string& name, const std::string& value, const char* id) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    label->set_xalign(0);
    label->set_size_request(kHeaderLabelWidth, -1);
    paint(*label, theme::PaletteRole::textBody);
    auto* shown = Gtk::make_managed<Gtk::Label>(value);
    shown->set_name(id);
    shown->set_xalign(0);
    shown->set_ellipsize(Pango::ELLIPSIZE_END);
    shown->set_selectable(true);
    paint(*shown, theme::PaletteRole::textMuted);
    line->pack_start(*label, false, false);
    line->pack_start(*shown, true, true);
    box.pack_start(*line, false, false);
  };
  // From is the only row shown without expanding.
  row(header_, t.mailFieldFrom(), isolatedOutsideText(mail_.displayFrom()), "tamlo-mail-from");
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    // Each address passes through isolatedOutsideText on its own before the ", " join.
    for (const auto& a : list) out += (out.empty() ? "" : ", ") + isolatedOutsideText(a);
    return out;
  };
  if (!mail_.toAddresses.empty())
    row(moreRows_, t.mailFieldTo(), join(mail_.toAddresses), "tamlo-mail-to-row");
  if (!mail_.ccAddresses.empty())
    row(moreRows_, t.mailFieldCc(), join(mail_.ccAddresses), "tamlo-mail-cc-row");
  // The date row is always added, even when localMinute returns an empty text.
  row(moreRows_, t.mailFieldDate(), localMinute(mail_.sentAt), "tamlo-mail-date");
}

// The title bar's tools are icons, their names in the tooltip: the subject
// keeps the width.
void MailView::iconTool(Gtk::Box& tools, const char* icon, const std::string& label, const char* name,
                        std::function<void()> onClick) {
  // The button is packed at the end of tools, which buildTitleBar relies on when it picks out
  // colours_.
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_name(name);
  b->set_tooltip_text(label);
  b->signal_clicked().connect(std::move(onClick));
  tools.pack_start(*b, false, false);
}

void MailView::addTool(Gtk::Box& tools, const std::string& label, const char* name,
                       std::function<void()> onClick) {
  auto* b = textButton(label, name, std::move(onClick));
  b->set_tooltip_text(label);
  tools.pack_start(*b, false, false);
}

void MailView::setBusy(bool busy) {
  busy_ = busy;
  // tools_ is checked because it stays null until buildTitleBar has run. Disabling these boxes
  // disables every button inside them.
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(tools_), static_cast<Gtk::Widget*>(&actions_),
                         static_cast<Gtk::Widget*>(&attachmentsBox_), static_cast<Gtk::Widget*>(&cutBar_)})
    if (w) w->set_sensitive(!busy);
}

void MailView::runAction(std::function<platform::Task<bool>()> action) {
  // A click while another action runs is dropped, not queued.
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
        // The view may have been destroyed during the await; nothing of it is touched then.
        if (!*alive) co_return;
        self->setBusy(false);
        // A false result or a thrown action leaves the view open and only ends the busy state.
        if (!done) co_return;
        self->changed_ = true;
        // changed_ is set before the hook runs, so the host's reload sees the change.
        if (self->hooks_.close) self->hooks_.close(true);
      }(this, alive_, std::move(action)),
      "mail");
}

void MailView::runBusy(std::function<platform::Task<void>()> action) {
  // A void action is wrapped to answer false, so it never closes the view; anything it throws
  // reaches runAction's catch and is logged there.
  runAction([action = std::move(action)]() -> platform::Task<bool> {
    return [](std::function<platform::Task<void>()> action) -> platform::Task<bool> {
      co_await action();
      co_return false;
    }(action);
  });
}

// Uses the host's hook when set, else the service. A failure is only logged and the view stays
// open; success closes it with changed.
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

void MailView::setLook(MailViewLook look) {
  // Only the dark flag and the three colours change the body's look; other fields are just stored.
  const bool same = look.dark == look_.dark && look.highestSurface == look_.highestSurface &&
                    look.surface == look_.surface && look.onSurface == look_.onSurface;
  // Stored before rebuildBody so renderBody reads the new colours.
  look_ = std::move(look);
  if (!same) rebuildBody();
}

void MailView::setOriginalColours(bool on) {
  original_ = on;
  auto& t = ui::texts();
  // The tooltip and icon name the colours a click switches to, not the ones shown now.
  colours_->set_tooltip_text(on ? t.mailAppColors() : t.mailOriginalColors());
  colours_->set_image_from_icon_name(on ? "applications-graphics-symbolic" : "color-select-symbolic",
                                     Gtk::ICON_SIZE_BUTTON);
  rebuildBody();
}

// Reads in order: HTML, then text only when the HTML is absent or blank, then attachments, then
// inline parts when the HTML mentions "cid:". The alive flag is checked after each await.
platform::Task<void> MailView::load() {
  auto alive = alive_;
  auto html = co_await service_.loadHtml(mail_);
  if (!*alive) co_return;
  const bool hasHtml = html && !trimText(*html).empty();
  std::optional<std::string> text;
  if (!hasHtml) text = co_await service_.loadText(mail_);
  if (!*alive) co_return;
  auto attachments = co_await service_.fetchAttachments(mail_.id);
  if (!*alive) co_return;
  html_ = std::move(html);
  text_ = std::move(text);
  attachments_ = std::move(attachments);
  // Inline parts are read before the body is drawn, since the web view asks for them while laying
  // out.
  if (hasHtml && html_->find("cid:") != std::string::npos) co_await loadInlineParts();
  if (!*alive) co_return;
  // Until loaded_ is set, rebuildBody does nothing, so a look change during loading draws nothing
  // early.
  loaded_ = true;
  loading_.stop();
  loading_.hide();
  rebuildBody();
  rebuildAttachments();
  // Only an unread mail is marked read, after it is shown; a failure is logged and the view stays
  // as it is.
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

// Read before the body is drawn: the web view asks for them as it lays out.
platform::Task<void> MailView::loadInlineParts() {
  auto alive = alive_;
  const auto parts = co_await service_.fetchInlineParts(mail_.id);
  int64_t total = 0;
  std::size_t count = 0;
  for (const auto& part : parts) {
    // Once 40 parts are stored, the rest are not considered.
    if (!*alive || count >= kInlinePartsMax) co_return;
    // Example: declared sizes of 5, 4 and 1 MiB give totals of 5, then a skip (9 > 8), then 6.
    if (total + part.fileSize > kInlineBytesMax) continue;
    // Parts the HTML does not mention as "cid:" plus their id are not downloaded.
    if (html_->find("cid:" + *part.contentId) == std::string::npos) continue;
    try {
      std::string bytes = co_await service_.downloadAttachment(part.storagePath);
      if (!*alive) co_return;
      total += static_cast<int64_t>(bytes.size());
      ++count;
      // A download that throws is logged and skipped, and the loop goes on with the next part.
      inlineParts_[*part.contentId] = std::move(bytes);
    } catch (...) {
      log::line("mail", "inline part not read: " + describeError(std::current_exception()));
    }
  }
}

void MailView::showNotice(const std::string& text) {
  // Counts every body shown, whether notice, HTML or text.
  ++bodiesShown_;
  notice_.set_text(text);
  notice_.show();
  plain_.hide();
  cutBar_.hide();
  colours_->hide();
  if (body_) gtk_widget_hide(body_->widget());
}

// Chooses how the body is shown: HTML when non-blank and a web view exists, else non-blank text,
// else a notice.
void MailView::rebuildBody() {
  if (!loaded_) return;
  auto& t = ui::texts();
  // The blocked-images bar is cleared on each rebuild; showHtml fills it again if needed.
  for (auto* child : blockedBar_.get_children()) blockedBar_.remove(*child);
  const bool hasHtml = html_ && !trimText(*html_).empty();
  if (hasHtml && body_) {
    // Raising the generation makes any render still in flight discard its result.
    platform::spawn(renderBody(++renderGeneration_), "mail");
    return;
  }
  if (!hasHtml && text_ && !trimText(*text_).empty()) {
    platform::spawn(renderBody(++renderGeneration_), "mail");
    return;
  }
  // An HTML body the view cannot draw is a body that did not load.
  showNotice(mail_.htmlPath || (hasHtml && !body_) ? t.mailLoadFailed() : t.mailBodyEmpty());
}

// The document is made on a worker thread; a newer request (colours flipped,
// images shown meanwhile) wins over an older one.
platform::Task<void> MailView::renderBody(int generation) {
  // Picks a document maker: HTML with the chosen colours and image state, text laid out by the web
  // view in the app's colours, or text for the label capped at kBodyTextLabelMax.
  auto alive = alive_;
  const bool hasHtml = html_ && !trimText(*html_).empty();
  BodyDocument doc;
  try {
    std::function<BodyDocument()> making;
    if (hasHtml) {
      const BodyColours colours =
          bodyColours(look_.dark, original_, look_.highestSurface, look_.surface, look_.onSurface);
      // The maker captures copies of the HTML, colours and image flag, so the worker thread reads
      // none of the view's members.
      making = [html = *html_, colours, images = imagesShown_] {
        return htmlBodyDocument(html, colours, images);
      };
    } else if (body_) {
      // The mail's text in the app's colours, laid out by the web view.
      const BodyColours colours =
          bodyColours(look_.dark, false, look_.highestSurface, look_.surface, look_.onSurface);
      making = [text = *text_, colours] { return textBodyPage(text, colours); };
    } else {
      making = [text = *text_] { return textBodyDocument(text, kBodyTextLabelMax); };
    }
    doc = co_await platform::onWorkerThread<BodyDocument>(std::move(making));
  } catch (...) {
    log::line("mail", "body not prepared: " + describeError(std::current_exception()));
    if (*alive) showNotice(ui::texts().mailLoadFailed());
    co_return;
  }
  // A destroyed view or a newer request drops this document.
  if (!*alive || generation != renderGeneration_) co_return;
  // hasHtml was taken before the await; the generation check ensures html_ has not been reloaded
  // since.
  if (hasHtml) {
    showHtml(doc);
  } else {
    showText(doc);
  }
}

// body_ is non-null here, since rebuildBody starts HTML renders only when a web view exists.
void MailView::showHtml(const BodyDocument& doc) {
  ++bodiesShown_;
  auto& t = ui::texts();
  for (auto* child : blockedBar_.get_children()) blockedBar_.remove(*child);
  // The bar shows only while images are hidden and the document reports blocked ones. Its button
  // sets imagesShown_ for the rest of the page's life and renders again.
  if (!imagesShown_ && doc.blockedImages) {
    auto* label = Gtk::make_managed<Gtk::Label>(t.mailBlockedImages());
    paint(*label, theme::PaletteRole::textBody);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("image-missing-symbolic", Gtk::ICON_SIZE_MENU);
    blockedBar_.pack_start(*icon, false, false);
    blockedBar_.pack_start(*label, false, false);
    blockedBar_.pack_end(*textButton(t.mailShowImages(), "tamlo-mail-show",
                                     [this] {
                                       imagesShown_ = true;
                                       rebuildBody();
                                     }),
                         false, false);
  }
  notice_.hide();
  plain_.hide();
  colours_->show();
  cutBar_.set_visible(doc.cut);
  gtk_widget_show(body_->widget());
  // Once the user has asked for images the page goes through allowImages, otherwise through show.
  if (imagesShown_) {
    body_->allowImages(doc.page);
  } else {
    body_->show(doc.page);
  }
  // The bar's children are new, so they need showing; the bar itself is not marked no-show-all.
  blockedBar_.show_all();
}

void MailView::showText(const BodyDocument& doc) {
  ++bodiesShown_;
  notice_.hide();
  colours_->hide();
  cutBar_.set_visible(doc.cut);
  // With a web view the text goes there; plain_ is used only when no web view exists.
  if (body_) {
    plain_.hide();
    gtk_widget_show(body_->widget());
    body_->show(doc.page);
    return;
  }
  plain_.set_text(doc.page);
  plain_.show();
}

void MailView::rebuildAttachments() {
  auto& t = ui::texts();
  // Rebuilt from scratch each time; with no attachments nothing is packed, not even the separator
  // or title.
  for (auto* child : attachmentsBox_.get_children()) attachmentsBox_.remove(*child);
  if (attachments_.empty()) return;
  attachmentsBox_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  auto* title = Gtk::make_managed<Gtk::Label>(t.mailAttachmentsTitle());
  title->set_xalign(0);
  title->get_style_context()->add_class("heading");
  paint(*title, theme::PaletteRole::textStrong);
  attachmentsBox_.pack_start(*title, false, false);
  for (const auto& a : attachments_) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    // The name the desktop gets, its extension kept in sight however long it is.
    auto* shown = Gtk::make_managed<Gtk::Label>(sanitizeFileName(a.fileName));
    shown->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    shown->set_xalign(0);
    shown->set_name("tamlo-mail-attachment-name");
    paint(*shown, theme::PaletteRole::textBody);
    auto* size = Gtk::make_managed<Gtk::Label>(sizeText(a.fileSize, t));
    size->set_xalign(0);
    size->set_name("tamlo-mail-attachment-size");
    paint(*size, theme::PaletteRole::textMuted);
    texts->pack_start(*shown, false, false);
    texts->pack_start(*size, false, false);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("mail-attachment-symbolic", Gtk::ICON_SIZE_MENU);
    inner->pack_start(*icon, false, false);
    inner->pack_start(*texts, true, true);
    auto* name = Gtk::make_managed<Gtk::Button>();
    name->add(*inner);
    name->set_relief(Gtk::RELIEF_NONE);
    name->set_name("tamlo-mail-attachment");
    // Each handler holds its own copy of the attachment. All three actions go through runBusy, so
    // they block other actions and never close the view.
    name->signal_clicked().connect([this, a] {
      if (hooks_.openAttachment) runBusy([this, a] { return hooks_.openAttachment(a); });
    });
    auto* save = Gtk::make_managed<Gtk::Button>();
    save->set_image_from_icon_name("document-save-symbolic", Gtk::ICON_SIZE_MENU);
    save->set_relief(Gtk::RELIEF_NONE);
    save->set_name("tamlo-mail-attachment-save");
    save->set_tooltip_text(t.attachDownload());
    save->signal_clicked().connect([this, a] {
      if (hooks_.saveAttachment) runBusy([this, a] { return hooks_.saveAttachment(a); });
    });
    auto* keep = Gtk::make_managed<Gtk::Button>();
    keep->set_image_from_icon_name("mail-attachment-symbolic", Gtk::ICON_SIZE_MENU);
    keep->set_relief(Gtk::RELIEF_NONE);
    keep->set_name("tamlo-mail-attachment-to-task");
    keep->set_tooltip_text(t.mailSaveToTask());
    keep->signal_clicked().connect([this, a] {
      if (hooks_.saveToTask) runBusy([this, a] { return hooks_.saveToTask(a); });
    });
    row->pack_start(*name, true, true);
    row->pack_end(*keep, false, false);
    row->pack_end(*save, false, false);
    attachmentsBox_.pack_start(*row, false, false);
  }
  // The rows were added after the constructor's show_all, so they need showing here.
  attachmentsBox_.show_all();
}

}  // namespace tamlo::mail
