/*
 * Shows the read-only view of a list opened through a share link: a coloured header with a back
 * button and the title, then a spinner, an error, a not-found notice, an empty notice or the
 * list's entries. The constructor draws the loading state at once and starts load in the
 * background. When the fetch ends, load stores the view or the error, clears loading_ and
 * rebuilds. rebuild throws away all children and asks header and body for new ones built from the
 * current state, so every change of state goes through a full rebuild.
 */
#include "sharing/share_token_page.h"

#include <algorithm>
#include <cmath>

#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "sharing/sharing_css_gtk.h"
#include "theme/node_colors.h"
#include "widgets/app_shell.h"
#include "widgets/rules/display_name.h"

namespace tamlo::sharing {
namespace {

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, theme::Argb c) {
  // The alpha is in the top byte, then red, green and blue; each byte is scaled to 0..1, so
  // 0x80FF0000 gives full red at alpha about 0.5.
  cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                      ((c >> 24) & 0xFF) / 255.0);
}

// A box painted in one colour, or a diagonal gradient of two.
class PaintedBox : public Gtk::EventBox {
 public:
  PaintedBox(theme::Argb from, theme::Argb to) : from_(from), to_(to) { set_app_paintable(true); }
  theme::Argb color() const { return from_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // Equal colours are painted flat, without making a gradient.
    if (from_ == to_) {
      setSource(cr, from_);
    } else {
      // The gradient runs from the top-left corner to the bottom-right one.
      auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
      const auto stop = [&](double at, theme::Argb c) {
        gradient->add_color_stop_rgba(at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
      };
      stop(0, from_);
      stop(1, to_);
      cr->set_source(gradient);
    }
    cr->rectangle(0, 0, w, h);
    cr->fill();
    // The background is filled first; the EventBox then draws its children on top of it.
    return Gtk::EventBox::on_draw(cr);
  }

 private:
  theme::Argb from_, to_;
};

// A sub-list's own colour: a round dot with a thin white ring.
class ColorDot : public Gtk::DrawingArea {
 public:
  explicit ColorDot(theme::Argb color) : color_(color) { set_size_request(10, 10); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // Half the smaller side less half a pixel keeps the 1-pixel ring inside the area; a 10 by 10
    // dot gets a radius of 4.5.
    const double radius = std::min(w, h) / 2 - 0.5;
    cr->arc(w / 2, h / 2, radius, 0, 2 * M_PI);
    setSource(cr, color_);
    // fill_preserve keeps the circle path, so the ring is stroked along the same edge.
    cr->fill_preserve();
    cr->set_source_rgba(1, 1, 1, 0.30);
    cr->set_line_width(1);
    cr->stroke();
    return true;
  }

 private:
  theme::Argb color_;
};

// Everything on the page comes from the list's owner.
Gtk::Label* label(const std::string& text, const char* cssClass) {
  // Every text on this page passes through displayText before it is shown.
  auto* l = Gtk::make_managed<Gtk::Label>(widgets::displayText(text));
  l->get_style_context()->add_class(cssClass);
  return l;
}

// A message in the middle of the body, wrapped within the page (a failure's
// own text can be long).
Gtk::Label* centredText(const std::string& text, const char* cssClass) {
  auto* l = label(text, cssClass);
  l->set_line_wrap(true);
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  l->set_justify(Gtk::JUSTIFY_CENTER);
  l->set_margin_start(24);
  l->set_margin_end(24);
  return l;
}

Gtk::Image* icon(const char* name, const char* cssClass, Gtk::IconSize size = Gtk::ICON_SIZE_BUTTON) {
  auto* i = Gtk::make_managed<Gtk::Image>();
  i->set_from_icon_name(name, size);
  i->get_style_context()->add_class(cssClass);
  return i;
}

}  // namespace

ShareTokenPage::ShareTokenPage(SharingService& sharing, std::string token)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), sharing_(sharing), token_(std::move(token)) {
  installSharingCss();
  set_name("tamlo-share-token-page");
  get_style_context()->add_class("tamlo-token-page");
  rebuild();
  load().detach("share-link");
}

ShareTokenPage::~ShareTokenPage() = default;

platform::Task<void> ShareTokenPage::load() {
  // The token is taken before the await, so a page destroyed during the fetch can be detected
  // afterwards.
  auto alive = lifetime_.token();
  ShareTokenView view;
  std::optional<std::string> error;
  try {
    // Any exception becomes a localized error message, and the view stays default-constructed.
    view = shareTokenView(co_await sharing_.getPublicList(token_));
  } catch (const std::exception& e) {
    log::error("sharing", "shared link not read", e.what());
    error = ui::texts().errorWithMessage(l10n::failureReason(ui::texts(), e));
  }
  // If the page is gone, nothing may touch its members, so it returns here.
  if (!alive) co_return;
  view_ = std::move(view);
  error_ = std::move(error);
  loading_ = false;
  rebuild();
}

void ShareTokenPage::close() {
  if (auto* shell = widgets::AppShell::of(*this)) {
    // The navigator is popped only while this page is on top, so a later page pushed over it is
    // never popped by mistake.
    if (shell->navigator().top() == this) shell->navigator().pop();
  }
}

Gtk::Widget* ShareTokenPage::header() {
  const auto& pair = theme::nodeGradientAt(view_.themeIndex);
  auto* band = Gtk::make_managed<PaintedBox>(pair.top, pair.bottom);
  band->set_name("tamlo-token-header");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_border_width(16);
  auto* back = Gtk::make_managed<Gtk::Button>();
  back->set_name("tamlo-token-back");
  back->set_relief(Gtk::RELIEF_NONE);
  back->set_image(*icon("go-previous-symbolic", "tamlo-token-back"));
  back->set_tooltip_text(ui::texts().backTooltip());
  back->signal_clicked().connect([this] { close(); });
  row->pack_start(*back, false, false);
  // While loading or on error the title stays empty, since the view holds nothing yet.
  auto* title = label(loading_ || error_ ? "" : isolatedOutsideText(view_.title), "tamlo-token-title");
  title->set_name("tamlo-token-title");
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*title, true, true);
  band->add(*row);
  return band;
}

Gtk::Widget* ShareTokenPage::entryRow(const TodoNode& node, theme::Argb color) {
  // Only tasks that are done get the derived done colour; lists always keep the row colour.
  const theme::Argb fill = !node.isList && node.isDone ? shareTokenDoneColor(color) : color;
  auto* rowBox = Gtk::make_managed<PaintedBox>(fill, fill);
  rowBox->set_name("tamlo-token-entry-" + node.id);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_border_width(12);
  if (node.isList) {
    // Lists get a fixed row height of 60, whereas task rows grow with their wrapped text.
    rowBox->set_size_request(-1, 60);
    // One line in its fixed height; a long title is cut, not the page widened.
    auto* title = label(isolatedOutsideText(node.text), "tamlo-token-sublist");
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->set_xalign(0);
    row->pack_start(*title, false, false);
    const auto& own = theme::nodeGradientAt(node.themeIndex);
    auto* dot = Gtk::make_managed<ColorDot>(own.top);
    dot->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*dot, false, false);
    row->pack_end(*icon("go-next-symbolic", "tamlo-token-text"), false, false);
  } else {
    row->pack_start(*icon(node.isDone ? "tamlo-check-circle-symbolic" : "radio-symbolic",
                          node.isDone ? "tamlo-token-done-icon" : "tamlo-token-open-icon"),
                    false, false);
    auto* title =
        label(withoutBidiControls(node.text), node.isDone ? "tamlo-token-done-text" : "tamlo-token-text");
    title->set_xalign(0);
    title->set_line_wrap(true);
    title->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    if (node.isDone) {
      auto attrs = Pango::AttrList();
      // Done task titles are struck through, in addition to their done style class.
      auto strike = Pango::Attribute::create_attr_strikethrough(true);
      attrs.insert(strike);
      title->set_attributes(attrs);
    }
    row->pack_start(*title, true, true);
  }
  rowBox->add(*row);
  return rowBox;
}

Gtk::Widget* ShareTokenPage::entries() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_name("tamlo-token-entries");
  const auto& pair = theme::nodeGradientAt(view_.themeIndex);
  const std::size_t n = view_.items.size();
  for (std::size_t i = 0; i < n; ++i)
    column->pack_start(*entryRow(*view_.items[i], shareTokenEntryColor(pair, i, n)), false, false);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Horizontal scrolling is off, so long task titles wrap rather than widen the page.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*column);
  return scroller;
}

Gtk::Widget* ShareTokenPage::body() {
  const auto& t = ui::texts();
  // The states are checked in this order: loading, then error, then not found, then empty, and
  // only then the entries.
  if (loading_) {
    auto* ring = Gtk::make_managed<Gtk::Spinner>();
    ring->set_name("tamlo-token-loading");
    ring->get_style_context()->add_class("tamlo-token-faint");
    ring->start();
    return ring;
  }
  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  centre->set_valign(Gtk::ALIGN_CENTER);
  if (error_) {
    centre->set_name("tamlo-token-error");
    centre->pack_start(*centredText(*error_, "tamlo-token-error"), false, false);
  } else if (view_.notFound) {
    centre->set_name("tamlo-token-not-found");
    centre->pack_start(*icon("tamlo-link-off-symbolic", "tamlo-token-faint", Gtk::ICON_SIZE_DIALOG), false,
                       false);
    centre->pack_start(*centredText(t.shareTokenNotFound(), "tamlo-token-muted"), false, false);
    centre->pack_start(*centredText(t.shareTokenNotFoundHint(), "tamlo-token-hint"), false, false);
  } else if (view_.items.empty()) {
    centre->set_name("tamlo-token-empty");
    centre->pack_start(*centredText(t.emptyList(), "tamlo-token-faint"), false, false);
  } else {
    return entries();
  }
  return centre;
}

void ShareTokenPage::rebuild() {
  // Every previous child is removed and deleted before the new header and body are packed.
  for (Gtk::Widget* child : get_children()) {
    remove(*child);
    delete child;
  }
  pack_start(*header(), false, false);
  pack_start(*body(), true, true);
  // show_all is needed so the freshly created widgets become visible.
  show_all();
}

}  // namespace tamlo::sharing
