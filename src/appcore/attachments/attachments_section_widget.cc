/*
 * Builds the GTK attachment section of a task's detail page on top of AttachmentListState. The
 * state owns the list and the upload flag, and its change callback rebuilds the heading and all
 * rows from scratch. A row opens the file on click, saves it elsewhere, or deletes it through its
 * bin button or a leftward swipe. Adding, opening, saving and deleting run as spawned coroutines
 * that take a lifetime token before awaiting and check it before showing snack bars or viewers or
 * calling into the state. Adding and deleting are refused when the section is not editable.
 */
#include "attachments/attachments_section_widget.h"

#include <algorithm>
#include <stdexcept>

#include "attachments/attachment_names.h"
#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "l10n/number_text.h"
#include "platform/log.h"
#include "platform/user_file.h"
#include "sketch/sketch_pad_page.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/section_band_gtk.h"

namespace tamlo::attachments {

namespace {

// A drag counts as a swipe only after 8 pixels to the left; releasing at 96 or more asks to
// delete.
constexpr double kSwipeSlop = 8;
constexpr double kSwipeToDelete = 96;

Gtk::Button* iconButton(const char* icon, const std::string& tooltip) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_tooltip_text(tooltip);
  button->set_can_focus(false);
  return button;
}

}  // namespace

AttachmentsSection::AttachmentsSection(DetailMedia& media, std::string taskId, uint32_t bandArgb,
                                       bool editable)
    : media_(media), taskId_(std::move(taskId)), editable_(editable) {
  set_name("tamlo-attachments");
  // The change callback captures this; state_ is a member, so it is destroyed along with the
  // section.
  state_ = std::make_unique<AttachmentListState>(*media_.service, media_.badges, taskId_, media_.userId);
  state_->setOnChanged([this] { rebuild(); });
  widgets::buildSectionBand(*this, bandArgb, false, {column_, heading_, scroll_, list_});
  // Draws the empty section once before loading, so it is not blank while the fetch runs.
  rebuild();
  // Loading runs detached; its result arrives through the change callback.
  platform::spawn(state_->load(), "attach");
}

void AttachmentsSection::rebuild() {
  auto& t = ui::texts();
  // The heading is refilled on every change because the add button and the spinner swap places.
  for (auto* child : heading_.get_children()) heading_.remove(*child);
  auto* clip = Gtk::make_managed<Gtk::Image>();
  clip->set_from_icon_name("mail-attachment-symbolic", Gtk::ICON_SIZE_MENU);
  auto* title = Gtk::make_managed<Gtk::Label>(t.attachmentsTitle());
  title->set_opacity(0.7);
  title->set_xalign(0);
  heading_.pack_start(*clip, false, false);
  heading_.pack_start(*title, true, true);
  // While an upload runs there is no add button, so no second upload can start from here.
  if (state_->uploading()) {
    auto* ring = Gtk::make_managed<Gtk::Spinner>();
    ring->set_name("tamlo-attach-progress");
    ring->start();
    heading_.pack_end(*ring, false, false);
  } else {
    auto* add = iconButton("list-add-symbolic", t.attachAddFile());
    add->set_name("tamlo-attach-add");
    add->set_sensitive(editable_);
    add->signal_clicked().connect([this] { addFile(); });
    heading_.pack_end(*add, false, false);
  }
  // The old rows' gestures are dropped; each new row below makes its own.
  swipes_.clear();
  for (auto* child : list_.get_children()) list_.remove(*child);
  const auto& items = state_->attachments();
  // Also shown after a failed load, since loadFailed is not read here.
  if (items.empty()) {
    auto* empty = Gtk::make_managed<Gtk::Label>(t.attachmentsEmpty());
    empty->set_name("tamlo-attach-empty");
    empty->set_opacity(0.5);
    empty->set_xalign(0);
    list_.pack_start(*empty, false, false);
  }
  for (size_t i = 0; i < items.size(); ++i) list_.pack_start(*makeRow(items[i], i), false, false);
  // New managed children start hidden; the swipe bin stays hidden through this because of
  // no_show_all.
  show_all();
}

Gtk::Widget* AttachmentsSection::makeRow(const models::TaskAttachment& a, size_t index) {
  auto& t = ui::texts();
  auto* tap = Gtk::make_managed<Gtk::EventBox>();
  // The row index makes each row's and each button's widget name distinct.
  tap->set_name("tamlo-attach-row-" + std::to_string(index));
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(iconName(iconForMime(a.mimeType)), Gtk::ICON_SIZE_LARGE_TOOLBAR);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* name = Gtk::make_managed<Gtk::Label>(a.fileName);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_xalign(0);
  // The separator follows the UI locale, e.g. "1,5 KB" where the locale uses a comma.
  auto* size = Gtk::make_managed<Gtk::Label>(
      formatBytes(a.fileSize, l10n::decimalSeparator(ui::texts().localeName())));
  size->set_opacity(0.6);
  size->set_xalign(0);
  texts->pack_start(*name, false, false);
  texts->pack_start(*size, false, false);
  auto* save = iconButton("document-save-symbolic", t.attachDownload());
  save->set_name("tamlo-attach-save-" + std::to_string(index));
  // The handlers capture a copy of the attachment, not a reference into the state's vector, which
  // load or remove may replace.
  save->signal_clicked().connect([this, a] { saveElsewhere(a); });
  auto* del = iconButton("user-trash-symbolic", t.attachDelete());
  del->set_name("tamlo-attach-delete-" + std::to_string(index));
  del->set_sensitive(editable_);
  del->signal_clicked().connect([this, a] { remove(a); });
  row->pack_start(*icon, false, false);
  row->pack_start(*texts, true, true);
  row->pack_start(*save, false, false);
  row->pack_start(*del, false, false);
  tap->add(*row);
  // swiped is shared with the drag handlers, so a release that ends a swipe does not also open the
  // file.
  auto swiped = addSwipe(*tap, *row, a);
  tap->signal_button_release_event().connect([this, a, swiped, tap](GdkEventButton* e) {
    // A release on the row's own buttons (their own input windows) is theirs.
    if (e->window != tap->get_window()->gobj()) return false;
    // Only a left-button release without a swipe opens the file; the event is claimed either way.
    if (e->button == 1 && !*swiped) open(a);
    return true;
  });
  return tap;
}

std::shared_ptr<bool> AttachmentsSection::addSwipe(Gtk::EventBox& tap, Gtk::Box& row,
                                                   const models::TaskAttachment& a) {
  // Dragged leftwards the row uncovers a red band with a bin; letting go far
  // enough asks to delete. The row itself never leaves: the list drops it.
  auto swiped = std::make_shared<bool>(false);
  auto* bin = Gtk::make_managed<Gtk::Image>();
  bin->set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_MENU);
  // Keeps the bin hidden through show_all until a drag reveals it.
  bin->set_no_show_all(true);
  row.pack_end(*bin, false, false, 8);
  auto red = Gtk::CssProvider::create();
  red->load_from_data(".tamlo-swiping { background-color: #e53935; }");
  // One above application priority, so this red wins over application-level CSS.
  tap.get_style_context()->add_provider(red, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  auto drag = Gtk::GestureDrag::create(tap);
  drag->signal_drag_begin().connect([swiped](double, double) { *swiped = false; });
  drag->signal_drag_update().connect([&tap, &row, bin, swiped](double dx, double) {
    // Small moves and any rightward start are ignored; once swiped, updates follow the drag even
    // back to the right, with the margin clamped at 0.
    if (dx > -kSwipeSlop && !*swiped) return;
    *swiped = true;
    // E.g. dx = -40 gives a 40-pixel end margin, shifting the content left to expose the red band.
    row.set_margin_end(static_cast<int>(std::max(0.0, -dx)));
    bin->set_visible(dx < 0);
    tap.get_style_context()->add_class("tamlo-swiping");
  });
  drag->signal_drag_end().connect([this, &tap, &row, bin, a](double dx, double) {
    // The row snaps back on every release, whether or not it deletes.
    row.set_margin_end(0);
    bin->hide();
    tap.get_style_context()->remove_class("tamlo-swiping");
    // Goes through remove, so deleting still needs editing rights and a confirmation; -95 only
    // snaps back.
    if (dx <= -kSwipeToDelete) remove(a);
  });
  // A GTK3 gesture lives only while something holds it, so swipes_ keeps it reacting.
  swipes_.push_back(drag);
  return swiped;
}

void AttachmentsSection::snack(const std::string& text, int64_t ms) {
  widgets::SnackBar bar;
  bar.text = text;
  bar.durationMs = ms;
  auto* shell = widgets::AppShell::of(*this);
  // The section may not be inside a shell, so the pointer passed can be null.
  widgets::showSnackBarSafely(shell ? &shell->snackBars() : nullptr, std::move(bar));
}

void AttachmentsSection::addFile() {
  // Refused when read-only, while an upload runs, with nobody signed in, or without a picker.
  if (!editable_ || !state_->canUpload() || !media_.picker) return;
  platform::spawn(runAdd(), "attach");
}

platform::Task<void> AttachmentsSection::runAdd() {
  const auto alive = lifetime_.token();
  std::vector<std::string> anyFile;
  auto file = co_await pickAndRead(*media_.picker, ui::texts().attachAddFile(), std::move(anyFile), "attach");
  // A cancelled pick or a closed section stops here before any upload.
  if (!file || !alive) co_return;
  co_await state_->upload(std::move(*file));
}

void AttachmentsSection::open(const models::TaskAttachment& attachment) {
  platform::spawn(runOpen(attachment), "attach");
}

platform::Task<void> AttachmentsSection::runOpen(models::TaskAttachment a) {
  // Images go to the viewer instead of to a temporary file.
  if (a.mimeType && a.mimeType->rfind("image/", 0) == 0) {
    co_await runView(std::move(a));
    co_return;
  }
  const auto alive = lifetime_.token();
  snack(ui::texts().opening(), 1000);
  try {
    // The bucket is private: the bytes come through the signed-in session.
    const std::string bytes = co_await media_.service->downloadBytes(a.storagePath);
    // A missing temp store or opener is thrown so that it reaches the same log and snack bar as a
    // failed download.
    if (!media_.temp || !media_.openFile) throw std::runtime_error("no way to open files");
    const auto path = media_.temp->writeNew(a.fileName, bytes);
    media_.openFile(path.string());
  } catch (const std::exception& e) {
    log::error("attachments", "attachment not opened", e.what());
    // The error snack lasts 4000 ms against the 1000 ms opening notice.
    if (alive) snack(ui::texts().openError(l10n::failureReason(ui::texts(), e)), 4000);
  }
}

// Pictures open in the app's own viewer. The bucket is private, so the viewer
// gets the downloaded bytes and no web address; a failed download shows its
// broken-image placeholder.
platform::Task<void> AttachmentsSection::runView(models::TaskAttachment a) {
  const auto alive = lifetime_.token();
  sketch::ImageViewerArgs args;
  args.fileName = a.fileName;
  try {
    const std::string bytes = co_await media_.service->downloadBytes(a.storagePath);
    args.bytes.assign(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    // A failed download is only logged; the viewer still opens, with empty bytes.
    log::line("attach", std::string("image download failed: ") + e.what());
  }
  if (alive) sketch::openImageViewer(*this, std::move(args));
}

void AttachmentsSection::saveElsewhere(const models::TaskAttachment& attachment) {
  platform::spawn(runSave(attachment), "attach");
}

platform::Task<void> AttachmentsSection::runSave(models::TaskAttachment a) {
  const auto alive = lifetime_.token();
  bool failed = false;
  try {
    const std::string bytes = co_await media_.service->downloadBytes(a.storagePath);
    // The download comes before the save dialog; a missing picker or closed section stops without
    // any message.
    if (!media_.picker || !alive) co_return;
    const auto target =
        co_await media_.picker->pickSave(ui::texts().attachDownload(), localFileName(a.fileName));
    // A cancelled save dialog ends silently.
    if (!target) co_return;
    const auto saved = co_await platform::saveUserFileInBackground(*target, bytes);
    if (!saved.ok) throw std::runtime_error(saved.error);
    if (alive) snack(ui::texts().attachSaved(), 4000);
  } catch (const Glib::Error& e) {
    log::line("attach", "download failed: " + e.what().raw());
    failed = true;
  } catch (const std::exception& e) {
    log::line("attach", std::string("download failed: ") + e.what());
    failed = true;
  }
  // Both error kinds end in one snack, shown only while the section is alive.
  if (failed && alive) snack(ui::texts().attachSaveFailed(), 4000);
}

void AttachmentsSection::remove(const models::TaskAttachment& attachment) {
  // Checked here as well as through the button's sensitivity, since a swipe also calls remove.
  if (!editable_) return;
  platform::spawn(runRemove(attachment), "attach");
}

platform::Task<void> AttachmentsSection::runRemove(models::TaskAttachment a) {
  const auto alive = lifetime_.token();
  auto& t = ui::texts();
  const bool yes = co_await widgets::showConfirmDialog(*this, t.attachDeleteConfirmTitle(), a.fileName,
                                                       t.delete_(), std::nullopt, true);
  // A refusal, or a section closed while the dialog was open, deletes nothing.
  if (!yes || !alive) co_return;
  // The state makes the service call and updates the list; its change callback then rebuilds the
  // rows.
  co_await state_->remove(a);
}

}  // namespace tamlo::attachments
