/*
 * Builds the GTK compose page over a ComposeState that holds the mail's data. Entries and the
 * rich-text body copy into the state through readFields on each edit. refresh writes the state
 * back into the widgets with filling_ set, so those writes are not taken for edits. Sending,
 * attachment uploads and inline image uploads run as coroutines that keep a copy of alive_ and
 * stop touching the page once it is destroyed. Send waits both for the state's upload and for
 * placingImages_, the count of inline images still being placed.
 */
#include "mail/mail_compose_page.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "attachments/clipboard_picture.h"
#include "attachments/inline_image.h"
#include "l10n/app_texts.h"
#include "platform/log.h"
#include "richtext/rich_text_toolbar_widget.h"
#include "sketch/sketch_pad_page.h"
#include "theme/theme_css.h"

namespace tamlo::mail {
namespace {

// The toolbar's rows shown at most before it scrolls (about three).
constexpr int kToolbarMaxHeight = 120;

// Colours by the theme's roles: the page reads in the light and dark looks.
void paint(Gtk::Widget& w, theme::PaletteRole role) {
  // The role becomes a CSS class; the colour comes from the theme's style sheet.
  w.get_style_context()->add_class(theme::cssForegroundClass(role));
}

Gtk::Label* caption(const std::string& text) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  paint(*l, theme::PaletteRole::textMuted);
  return l;
}

}  // namespace

// buildFields reads state_ to fill the entries, so state_ is built first, in the initialiser list;
// the toolbar is added afterwards with pack_end, below the column.
MailComposePage::MailComposePage(MailService& service, platform::PreferenceStore& prefs,
                                 platform::Clock& clock, ComposeStart start, ComposeHooks hooks)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      state_(service, prefs, clock, std::move(start)),
      hooks_(std::move(hooks)) {
  set_name("tamlo-mail-compose");
  set_border_width(16);
  if (hooks_.media && hooks_.media->images) body_.setImageServices(hooks_.media->images);
  body_.setImageMaxHeight(160);
  buildFields();
  buildToolbar();
  // Connected before the default handler, so Escape reaches the page even from a child; the key is
  // swallowed even when a running send refuses the close.
  signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        if (event->keyval != GDK_KEY_Escape) return false;
        requestClose();
        return true;
      },
      false);
  // The entries get the restored fields first; filling_ keeps setContent from counting as an edit
  // that would reschedule the draft save.
  if (state_.restoreDraft()) {
    refresh();
    // The editor shows the restored body: Send reads it from there, so an
    // editor left empty would mail an empty body and drop the draft.
    filling_ = true;
    if (!state_.body.empty()) body_.setContent(state_.body.dump());
    filling_ = false;
    if (hooks_.tell) hooks_.tell(ui::texts().mailComposeDraftRestored());
  }
  refresh();
  // Focus goes to To only when no recipient is preset.
  if (state_.to.empty()) to_.grab_focus();
}

// alive_ is cleared first, so pending coroutines and callbacks holding a copy leave the page
// alone; then the last keystrokes are read and state_.close writes a pending draft.
MailComposePage::~MailComposePage() {
  *alive_ = false;
  // Typed in the last moment before closing: kept all the same.
  readFields();
  state_.close();
}

void MailComposePage::buildFields() {
  auto& t = ui::texts();
  auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* heading = Gtk::make_managed<Gtk::Label>(t.mailComposeTitle());
  heading->set_xalign(0);
  heading->get_style_context()->add_class("heading");
  paint(*heading, theme::PaletteRole::textStrong);
  title->pack_start(*heading, true, true);
  send_.set_label(t.mailComposeSend());
  send_.set_name("tamlo-mail-send");
  // Send and Retry both spawn runSend, which ignores the click while a send runs or inline images
  // are being placed.
  send_.signal_clicked().connect([this] { platform::spawn(runSend(), "mail"); });
  title->pack_end(send_, false, false);
  title->pack_end(sending_, false, false);
  pack_start(*title, false, false);

  errorBar_.set_name("tamlo-mail-send-error");
  paint(errorText_, theme::PaletteRole::destructive);
  errorText_.set_xalign(0);
  errorText_.set_line_wrap(true);
  errorBar_.pack_start(errorText_, true, true);
  auto* retry = Gtk::make_managed<Gtk::Button>(t.mailComposeRetry());
  retry->signal_clicked().connect([this] { platform::spawn(runSend(), "mail"); });
  errorBar_.pack_end(*retry, false, false);
  column_.pack_start(errorBar_, false, false);

  // Each handler copies every field into the state, then reports either an address edit or a plain
  // one, and refresh shows what the state made of it; changes made while filling_ is set are
  // ignored.
  auto field = [&](Gtk::Box& box, const std::string& label, Gtk::Entry& entry, const char* name,
                   bool address) {
    box.pack_start(*caption(label), false, false);
    entry.set_name(name);
    entry.signal_changed().connect([this, address] {
      if (filling_) return;
      readFields();
      address ? state_.addressEdited() : state_.edited();
      refresh();
    });
    box.pack_start(entry, false, false);
  };
  field(column_, t.mailComposeTo(), to_, "tamlo-mail-to", true);
  recipientError_.set_text(t.mailComposeInvalidRecipient());
  recipientError_.set_xalign(0);
  recipientError_.set_name("tamlo-mail-recipient-error");
  paint(recipientError_, theme::PaletteRole::destructive);
  column_.pack_start(recipientError_, false, false);
  auto* hint = caption(t.mailComposeRecipientsHint());
  column_.pack_start(*hint, false, false);
  showCcBcc_.set_label(t.mailComposeShowCcBcc());
  showCcBcc_.set_relief(Gtk::RELIEF_NONE);
  showCcBcc_.set_halign(Gtk::ALIGN_START);
  if (auto* label = showCcBcc_.get_child()) paint(*label, theme::PaletteRole::accent);
  showCcBcc_.signal_clicked().connect([this] {
    state_.showCcBcc = true;
    refresh();
  });
  column_.pack_start(showCcBcc_, false, false);
  field(ccBox_, t.mailComposeCc(), cc_, "tamlo-mail-cc", true);
  field(ccBox_, t.mailComposeBcc(), bcc_, "tamlo-mail-bcc", true);
  column_.pack_start(ccBox_, false, false);
  field(column_, t.mailComposeSubject(), subject_, "tamlo-mail-subject", false);

  column_.pack_start(*caption(t.mailComposeBody()), false, false);
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // The body grows with its content from 200 to 420 pixels, then scrolls inside.
  scroll->set_min_content_height(200);
  scroll->set_max_content_height(420);
  scroll->set_propagate_natural_height(true);
  body_.set_left_margin(8);
  body_.set_right_margin(8);
  body_.set_top_margin(8);
  body_.set_bottom_margin(8);
  body_.set_name("tamlo-mail-body");
  scroll->add(body_);
  frame->add(*scroll);
  column_.pack_start(*frame, true, true);
  // Connected before the default handler, so a paste key can be routed either to an image or to
  // text.
  body_.signal_key_press_event().connect([this](GdkEventKey* event) { return onPasteKey(event); }, false);
  // Body edits only schedule the draft save; there is no refresh, so typing does not rebuild the
  // attachment rows.
  body_.signalEdited().connect([this] {
    if (filling_) return;
    readFields();
    state_.edited();
  });
  if (state_.quoting()) column_.pack_start(*caption(t.mailComposeQuoteIncluded()), false, false);
  column_.pack_start(attachments_, false, false);
  columnScroll_.set_name("tamlo-mail-compose-scroller");
  columnScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  columnScroll_.add(column_);
  // Keeps the focused field scrolled into view inside the column.
  column_.set_focus_vadjustment(columnScroll_.get_vadjustment());
  pack_start(columnScroll_, true, true);
  filling_ = true;
  to_.set_text(state_.to);
  cc_.set_text(state_.cc);
  subject_.set_text(state_.subject);
  filling_ = false;
  show_all();
  // The page host shows pages with show_all(): what the page shows or hides
  // by its state keeps its own visibility (refresh() sets it).
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&errorBar_, &recipientError_, &ccBox_, &showCcBcc_, &sending_})
    w->set_no_show_all(true);
}

// Called before edits are reported, before a send and on destruction, so the state works on what
// is on screen.
void MailComposePage::readFields() {
  state_.to = to_.get_text();
  state_.cc = cc_.get_text();
  state_.bcc = bcc_.get_text();
  state_.subject = subject_.get_text();
  const std::string content = body_.content();
  // An empty editor counts as an empty Delta array. A bare array is taken as it is, and an object
  // only for its 'ops' array. Text that fails to parse yields a discarded value, which leaves the
  // previous body in the state.
  const auto doc = nlohmann::json::parse(content.empty() ? "[]" : content, nullptr, false);
  if (doc.is_array())
    state_.body = doc;
  else if (doc.is_object() && doc.contains("ops") && doc["ops"].is_array())
    state_.body = doc["ops"];
}

void MailComposePage::refresh() {
  auto& t = ui::texts();
  filling_ = true;
  // Entries are written only when they differ, so the entry being typed into keeps its cursor;
  // filling_ keeps these writes from looping back into readFields.
  if (to_.get_text() != state_.to) to_.set_text(state_.to);
  if (cc_.get_text() != state_.cc) cc_.set_text(state_.cc);
  if (bcc_.get_text() != state_.bcc) bcc_.set_text(state_.bcc);
  if (subject_.get_text() != state_.subject) subject_.set_text(state_.subject);
  filling_ = false;
  recipientError_.set_visible(state_.recipientError);
  ccBox_.set_visible(state_.showCcBcc);
  showCcBcc_.set_visible(!state_.showCcBcc);
  // Inline images still in flight hold Send too; the state does not know of them.
  send_.set_sensitive(state_.canSend() && placingImages_ == 0);
  sending_.set_visible(state_.sending());
  state_.sending() ? sending_.start() : sending_.stop();
  for (auto* e : {&to_, &cc_, &bcc_, &subject_}) e->set_sensitive(!state_.sending());
  showCcBcc_.set_sensitive(!state_.sending());
  if (toolbar_) {
    // Dimmed and deaf while sending; the body itself stays editable.
    toolbar_->set_sensitive(!state_.sending());
    toolbar_->set_opacity(state_.sending() ? 0.5 : 1.0);
  }
  errorBar_.set_visible(state_.sendError.has_value());
  if (state_.sendError) errorText_.set_text(t.mailComposeFailed(*state_.sendError));
  buildAttachments();
}

void MailComposePage::buildAttachments() {
  auto& t = ui::texts();
  // The rows are rebuilt from the state on every refresh; each remove button captures its index,
  // which stays valid until the next rebuild, and a removal itself triggers that rebuild.
  for (auto* child : attachments_.get_children()) attachments_.remove(*child);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  head->pack_start(*caption(t.mailComposeAttachmentsTitle()), true, true);
  // During an upload a spinner replaces the add button, so a second upload cannot start from here.
  if (state_.uploading()) {
    auto* ring = Gtk::make_managed<Gtk::Spinner>();
    ring->set_name("tamlo-mail-upload");
    ring->start();
    head->pack_end(*ring, false, false);
  } else {
    auto* add = Gtk::make_managed<Gtk::Button>();
    add->set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_MENU);
    add->set_tooltip_text(t.mailComposeAddAttachment());
    add->set_name("tamlo-mail-add");
    add->set_sensitive(!state_.sending());
    add->signal_clicked().connect([this] { platform::spawn(runAdd(), "mail"); });
    head->pack_end(*add, false, false);
  }
  attachments_.pack_start(*head, false, false);
  for (size_t i = 0; i < state_.attachments.size(); ++i) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    const auto& a = state_.attachments[i];
    auto* name = Gtk::make_managed<Gtk::Label>(a.value("file_name", std::string()));
    name->set_xalign(0);
    name->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    name->set_name("tamlo-mail-compose-attachment");
    paint(*name, theme::PaletteRole::textBody);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
    remove->set_tooltip_text(t.mailRemoveAttachmentTooltip());
    remove->get_accessible()->set_name(t.mailRemoveAttachmentTooltip());
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_sensitive(!state_.sending());
    remove->signal_clicked().connect([this, i] {
      state_.removeAttachment(i);
      refresh();
    });
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("text-x-generic-symbolic", Gtk::ICON_SIZE_MENU);
    row->pack_start(*icon, false, false);
    row->pack_start(*name, true, true);
    row->pack_end(*remove, false, false);
    attachments_.pack_start(*row, false, false);
  }
  attachments_.show_all();
}

platform::Task<void> MailComposePage::runAdd() {
  // Without a file picker the add button does nothing.
  if (!hooks_.pickFile) co_return;
  // The flag is copied before each suspension; after resuming, false means the page is gone and
  // none of its members may be touched.
  auto alive = alive_;
  auto picked = co_await hooks_.pickFile();
  // picked holds the file name first and the bytes second; when it is empty, nothing is uploaded.
  if (!*alive || !picked) co_return;
  // Started at once, so the page shows the upload (and holds Send) while it runs.
  auto upload = platform::start(state_.addAttachment(std::move(picked->second), std::move(picked->first)));
  refresh();
  const bool added = co_await upload;
  if (!*alive) co_return;
  refresh();
  // A failed upload is reported with the save-to-task failure text.
  if (!added && hooks_.tell) hooks_.tell(ui::texts().mailSaveToTaskFailed());
}

platform::Task<void> MailComposePage::runSend() {
  auto alive = alive_;
  // A second click while a send runs, or while inline images are still being placed, does nothing.
  if (placingImages_ > 0 || state_.sending()) co_return;
  // The fields are read first, so the send carries what is on screen, body included.
  readFields();
  // Started at once, so the refresh that follows can show the send under way.
  auto sending = platform::start(state_.send());
  refresh();
  const bool sent = co_await sending;
  if (!*alive) co_return;
  refresh();
  // On failure the page stays open; the refresh above has shown the state's error.
  if (!sent) co_return;
  if (hooks_.tell) hooks_.tell(ui::texts().mailComposeSent());
  if (hooks_.done) hooks_.done(true);
}

bool MailComposePage::requestClose() {
  // A close is refused while a send runs, and the false return tells the caller so.
  if (state_.sending()) return false;
  if (hooks_.done) hooks_.done(false);
  return true;
}

// ---- inline images ----

void MailComposePage::buildToolbar() {
  richtext::RichTextToolbarOptions options;
  options.target = [this]() -> richtext::RichTextView* { return &body_; };
  options.showInsertButtons = true;
  // The insert-image button is wired only when a picker is among the media services.
  if (hooks_.media && hooks_.media->picker)
    options.onInsertImage = [this] { platform::spawn(runInsertImage(), "mail"); };
  options.onPasteImage = [this] { pasteImageFromClipboard(); };
  options.onInsertSketch = [this] {
    // Sketches travel inside the mail as data addresses; never uploaded.
    sketch::openSketchPad(*this, [this, alive = alive_](std::optional<std::string> png) {
      if (*alive && png) body_.insertImage(*png);
    });
  };
  auto* toolbar = Gtk::make_managed<richtext::RichTextToolbar>(std::move(options));
  toolbar->set_name("tamlo-mail-toolbar");
  toolbar_ = toolbar;
  // Its buttons wrap on a narrow window; they scroll rather than hold the
  // window taller than the screen.
  auto* holder = Gtk::make_managed<Gtk::ScrolledWindow>();
  holder->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  holder->add(*toolbar);
  // As high as its rows at the width it got, up to a few; set once the
  // layout is done, never from within it.
  holder->signal_size_allocate().connect([holder, toolbar, alive = alive_](Gtk::Allocation& a) {
    int least = 0, wanted = 0;
    toolbar->get_preferred_height_for_width(a.get_width(), least, wanted);
    const int height = std::min(wanted, kToolbarMaxHeight);
    // An unchanged height returns here, so the deferred resize does not start another allocation
    // and with it an endless round.
    if (height == holder->get_min_content_height()) return;
    // Deferred to idle and guarded by alive, since holder is a raw pointer that dies with the
    // page.
    Glib::signal_idle().connect_once([holder, height, alive] {
      if (*alive) holder->set_min_content_height(height);
    });
  });
  pack_end(*holder, false, false);
  holder->show_all();
}

platform::Task<void> MailComposePage::runInsertImage() {
  auto alive = alive_;
  // A refused pick is reported with its reason and file name; no picture means there is nothing to
  // place.
  auto pick =
      co_await attachments::pickPicture(*hooks_.media->picker, ui::texts().tooltipInsertImageDevice());
  if (!*alive) co_return;
  if (pick.refused && hooks_.tell)
    hooks_.tell(attachments::refusalText(ui::texts(), *pick.refused, pick.name));
  if (!pick.picture) co_return;
  placeImage(std::move(pick.picture->bytes), std::move(pick.picture->extension));
}

// Without media services the image goes into the body at once as a data address; with them it is
// uploaded first.
void MailComposePage::placeImage(std::string bytes, std::string extension) {
  if (!hooks_.media) {
    body_.insertImage(attachments::dataImageAddress(bytes, extension));
    return;
  }
  platform::spawn(runPlaceImage(std::move(bytes), std::move(extension)), "mail");
}

platform::Task<void> MailComposePage::runPlaceImage(std::string bytes, std::string extension) {
  auto alive = alive_;
  // Send waits for the upload, so the picture is in the mail that leaves.
  ++placingImages_;
  refresh();
  // A failed upload leaves source empty, so nothing is inserted and the failure is only logged.
  std::string source;
  try {
    source = co_await attachments::inlineImageSource(*hooks_.media, std::move(bytes), std::move(extension),
                                                     state_.taskId());
  } catch (...) {
    log::line("mail", "inline image failed: " + describeError(std::current_exception()));
  }
  if (!*alive) co_return;
  // The counter drops before the insert, so the refresh below can release Send once no image is
  // pending.
  --placingImages_;
  if (!source.empty()) body_.insertImage(source);
  refresh();
}

// The clipboard picture arrives as PNG bytes; an empty result means no image was on the clipboard,
// and the page says so.
void MailComposePage::pasteImageFromClipboard() {
  attachments::requestClipboardPicture([this, alive = alive_](std::optional<std::string> png) {
    if (!*alive) return;
    if (!png) {
      if (hooks_.tell) hooks_.tell(ui::texts().noImageInClipboard());
      return;
    }
    placeImage(std::move(*png), "png");
  });
}

bool MailComposePage::onPasteKey(GdkEventKey* event) {
  // Only Control+V in either case and Shift+Insert count as paste, with Caps Lock left out by the
  // default mask; Control+Shift+V and other combinations go on to the editor's default handling.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool paste =
      (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V)) ||
      (mods == GDK_SHIFT_MASK && event->keyval == GDK_KEY_Insert);
  // In a read-only body the key is left unhandled.
  if (!paste || body_.readOnly()) return false;
  // Text wins when the clipboard offers both (an HTML copy brings a picture too).
  Gtk::Clipboard::get()->request_targets([this, alive = alive_](const std::vector<Glib::ustring>& targets) {
    if (!*alive) return;
    bool text = false, image = false;
    for (const auto& t : targets) {
      text = text || t == "UTF8_STRING" || t == "text/plain" || t.raw().starts_with("text/plain;") ||
             t == "STRING" || t == "text/html";
      image = image || t.raw().starts_with("image/");
    }
    if (image && !text) {
      pasteImageFromClipboard();
    } else {
      // Clipboards that offer text, mixed ones included, go to the editor's rich paste.
      body_.pasteRich();
    }
  });
  // The key is taken now, before the targets arrive, so the editor's own paste never runs as well.
  return true;
}

}  // namespace tamlo::mail
