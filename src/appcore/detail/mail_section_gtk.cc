/*
 * Shows the mail section in GTK from MailSectionState. The constructor wires the state's changed
 * callback to rebuild, builds the band, draws once and spawns the first load. rebuild refills the
 * heading and the rows after every load. Each row is an event box: a left-button release opens the
 * mail, a right-button release opens its menu, and a drag gesture toggles read or removes the
 * mail. A flag shared between the drag and the release keeps a swipe from also opening the mail.
 */
#include "detail/mail_section_gtk.h"

#include <algorithm>
#include <cmath>

#include "l10n/app_texts.h"
#include "widgets/section_band_gtk.h"

namespace tamlo::detail {
namespace {

// Horizontal drag distance below which a press still counts as a tap and the row does not move.
constexpr double kSwipeSlop = 8;
// Distance at release needed to act: a drag ending at dx=60 only springs back, while one ending at
// dx=-120 removes the mail.
constexpr double kSwipeToAct = 96;

const char* iconFor(MailRowIcon icon) {
  switch (icon) {
    case MailRowIcon::unreadIn:
      return "mail-unread-symbolic";
    case MailRowIcon::readIn:
      return "mail-read-symbolic";
    default:
      return "mail-send-symbolic";
  }
}

Gtk::Label* line(const std::string& text, double opacity) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  label->set_opacity(opacity);
  return label;
}

}  // namespace

MailSection::MailSection(DetailMailPort port, std::string taskId, std::string subject, uint32_t bandArgb)
    : state_(std::make_unique<MailSectionState>(std::move(port), std::move(taskId), std::move(subject))) {
  set_name("tamlo-mail-section");
  // This is set before the first load so that every finished load redraws; state_ is owned by the
  // section, so the callback cannot outlive the widget it redraws.
  state_->changed = [this] { rebuild(); };
  widgets::buildSectionBand(*this, bandArgb, true, {column_, heading_, scroll_, list_});
  // The first draw has no mails yet and shows the empty line; the spawned load rebuilds the
  // section when it finishes.
  rebuild();
  platform::spawn(state_->load(), "mail");
}

void MailSection::rebuild() {
  auto& t = ui::texts();
  // The heading is emptied and rebuilt each time, so the unread count appears or disappears with
  // the current list.
  for (auto* child : heading_.get_children()) heading_.remove(*child);
  auto* envelope = Gtk::make_managed<Gtk::Image>();
  envelope->set_from_icon_name("mail-message-new-symbolic", Gtk::ICON_SIZE_MENU);
  heading_.pack_start(*envelope, false, false);
  heading_.pack_start(*line(t.mailSectionTitle(), 0.6), true, true);
  if (const auto unread = unreadHeading(t, state_->mails())) {
    auto* count = Gtk::make_managed<Gtk::Label>();
    count->set_name("tamlo-mail-unread-count");
    count->set_markup("<small><b>" + Glib::Markup::escape_text(*unread) + "</b></small>");
    heading_.pack_start(*count, false, false);
  }
  auto* compose = Gtk::make_managed<Gtk::Button>();
  compose->set_name("tamlo-mail-compose");
  compose->set_image_from_icon_name("mail-send-symbolic", Gtk::ICON_SIZE_MENU);
  compose->set_relief(Gtk::RELIEF_NONE);
  compose->set_tooltip_text(t.mailComposeNew());
  compose->set_can_focus(false);
  compose->signal_clicked().connect([this] { platform::spawn(state_->compose(), "mail"); });
  heading_.pack_end(*compose, false, false);

  // The old gestures are dropped before the rows they watch are removed.
  swipes_.clear();
  for (auto* child : list_.get_children()) list_.remove(*child);
  if (state_->mails().empty()) {
    auto* empty = line(t.mailSectionEmpty(), 0.5);
    empty->set_name("tamlo-mail-empty");
    list_.pack_start(*empty, false, false);
  }
  for (const auto& mail : state_->mails()) list_.pack_start(*makeRow(mail), false, false);
  show_all();
}

Gtk::Widget* MailSection::makeRow(const models::TaskMail& mail) {
  const MailRowView v = mailRowView(ui::texts(), mail);
  auto* tap = Gtk::make_managed<Gtk::EventBox>();
  tap->set_name("tamlo-mail-row-" + mail.id);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(iconFor(v.icon), Gtk::ICON_SIZE_MENU);
  // Read mails get a dimmed icon.
  icon->set_opacity(v.unread ? 1.0 : 0.5);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* party = line(v.party, 0.55);
  party->set_markup("<small>" + Glib::Markup::escape_text(v.party) + "</small>");
  auto* subject = line(v.subject, v.unread ? 1.0 : 0.7);
  if (v.unread) subject->set_markup("<b>" + Glib::Markup::escape_text(v.subject) + "</b>");
  subject->set_name(v.unread ? "tamlo-mail-row-subject-unread" : "tamlo-mail-row-subject");
  texts->pack_start(*party, false, false);
  texts->pack_start(*subject, false, false);
  row->pack_start(*icon, false, false);
  row->pack_start(*texts, true, true);
  if (v.attachments) {
    auto* clip = Gtk::make_managed<Gtk::Image>();
    clip->set_from_icon_name("mail-attachment-symbolic", Gtk::ICON_SIZE_MENU);
    clip->set_opacity(0.6);
    row->pack_start(*clip, false, false);
  }
  auto* when = line(v.sentAt, 0.4);
  when->set_markup("<small>" + Glib::Markup::escape_text(v.sentAt) + "</small>");
  row->pack_start(*when, false, false);
  tap->add(*row);
  // This flag is shared with the drag handlers, so a release that ends a swipe does not open the
  // mail.
  auto swiped = addSwipe(*tap, *row, mail);
  tap->signal_button_release_event().connect([this, mail, swiped](GdkEventButton* e) {
    // Only a left release without a swipe opens the mail, and a right release always asks for the
    // menu; returning true stops the event here.
    if (e->button == 1 && !*swiped) platform::spawn(state_->open(mail), "mail");
    if (e->button == 3) platform::spawn(state_->menu(mail), "mail");
    return true;
  });
  return tap;
}

// Rightwards the row uncovers a light band with the read or unread mark,
// leftwards a red one with a bin; letting go far enough runs that action.
// The row never leaves by itself: only the reload changes the list.
std::shared_ptr<bool> MailSection::addSwipe(Gtk::EventBox& tap, Gtk::Box& row, const models::TaskMail& mail) {
  auto swiped = std::make_shared<bool>(false);
  auto* mark = Gtk::make_managed<Gtk::Image>();
  // The mark shows what a rightward swipe will do: a read mail offers unread, and an unread mail
  // offers read.
  mark->set_from_icon_name(mail.readAt ? "mail-unread-symbolic" : "mail-read-symbolic", Gtk::ICON_SIZE_MENU);
  // no_show_all keeps the show_all in rebuild from revealing the mark; only a drag makes it
  // visible.
  mark->set_no_show_all(true);
  row.pack_start(*mark, false, false, 8);
  // The mark is moved to the row's start, where the growing start margin uncovers it.
  row.reorder_child(*mark, 0);
  auto* bin = Gtk::make_managed<Gtk::Image>();
  bin->set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_MENU);
  bin->set_no_show_all(true);
  row.pack_end(*bin, false, false, 8);
  auto bands = Gtk::CssProvider::create();
  bands->load_from_data(
      ".tamlo-swiping-read { background-color: alpha(#ffffff, 0.18); }"
      ".tamlo-swiping-delete { background-color: #e53935; }");
  // The provider sits above application priority, so the swipe bands win over other styles.
  tap.get_style_context()->add_provider(bands, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  auto drag = Gtk::GestureDrag::create(tap);
  // Each new press starts as a tap until it passes the slop.
  drag->signal_drag_begin().connect([swiped](double, double) { *swiped = false; });
  drag->signal_drag_update().connect([&tap, &row, mark, bin, swiped](double dx, double) {
    // Once swiped, the row keeps following even back under the slop, so dragging toward zero still
    // tracks the finger.
    if (std::abs(dx) < kSwipeSlop && !*swiped) return;
    *swiped = true;
    // Positive dx pushes the row from the start and negative dx from the end; for example, dx=-30
    // sets the end margin to 30 and shows the bin.
    row.set_margin_start(static_cast<int>(std::max(0.0, dx)));
    row.set_margin_end(static_cast<int>(std::max(0.0, -dx)));
    mark->set_visible(dx > 0);
    bin->set_visible(dx < 0);
    auto style = tap.get_style_context();
    dx > 0 ? style->add_class("tamlo-swiping-read") : style->remove_class("tamlo-swiping-read");
    dx < 0 ? style->add_class("tamlo-swiping-delete") : style->remove_class("tamlo-swiping-delete");
  });
  drag->signal_drag_end().connect([this, &tap, &row, mark, bin, mail](double dx, double) {
    // Every release restores the row's look first, whether or not the swipe acts.
    row.set_margin_start(0);
    row.set_margin_end(0);
    mark->hide();
    bin->hide();
    tap.get_style_context()->remove_class("tamlo-swiping-read");
    tap.get_style_context()->remove_class("tamlo-swiping-delete");
    if (std::abs(dx) < kSwipeToAct) return;
    // After the gesture's own signal: the reload rebuilds the rows and their gestures.
    Glib::signal_idle().connect_once([this, mail, read = dx > 0, alive = lifetime_.token()] {
      if (alive) platform::spawn(read ? state_->toggleRead(mail) : state_->remove(mail), "mail");
    });
  });
  // Holding the gesture here keeps it alive until the next rebuild clears it.
  swipes_.push_back(drag);
  return swiped;
}

}  // namespace tamlo::detail
