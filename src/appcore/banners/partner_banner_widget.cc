/*
 * Shows one partner banner at a time in a GTK strip. The constructor builds a row of picture,
 * texts and button, then spawns load. load fetches from the shared service and hands the list to
 * BannerRotation. showCurrent restyles the strip from the banner's colours through the one
 * provider css_. scheduleAdvance re-arms a clock timer every kRotateMs while rotation_.rotates()
 * holds. Pictures arrive through loadPicture and are drawn in drawPicture. Clicks on the strip or
 * its button go to openCurrent. Lifetime tokens drop callbacks that arrive after the widget is
 * gone.
 */
#include "banners/partner_banner_widget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "platform/log.h"

namespace tamlo::banners {
namespace {

constexpr int kPictureSize = 28;

// A CSS colour of argb with its alpha scaled by percent; integers only, so
// the text never follows the user's locale.
std::string cssColour(uint32_t argb, int percent = 100) {
  // Only integer arithmetic. Example: argb 0x80FFFFFF at percent 70 gives alpha 128*70/100 = 89,
  // then 89*1000/255 = 349, so "rgba(255,255,255,0.349)". A full alpha of 255 at 100 % gives
  // "1.000".
  const int alpha = static_cast<int>((argb >> 24) & 0xFF) * percent / 100;
  const int thousandths = alpha * 1000 / 255;
  char text[48];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%d.%03d)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF,
                argb & 0xFF, thousandths / 1000, thousandths % 1000);
  return text;
}

void addProvider(Gtk::Widget& widget, const Glib::RefPtr<Gtk::CssProvider>& css) {
  // One above application priority, so these rules win over providers added at plain application
  // priority, the theme's included.
  widget.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace

PartnerBannerWidget::PartnerBannerWidget(PartnerBannerService& service, platform::Clock& clock,
                                         OpenUrl openUrl, std::mt19937 random, LoadPicture loadPicture)
    : service_(service),
      clock_(clock),
      openUrl_(std::move(openUrl)),
      rotation_(std::move(random)),
      loadPicture_(std::move(loadPicture)) {
  set_name("tamlo-partner-banner");
  // The strip stays hidden through a parent's show_all until showCurrent calls show(), so it takes
  // no space before a banner exists.
  set_no_show_all(true);
  title_.set_name("tamlo-partner-banner-title");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_name("tamlo-partner-banner-subtitle");
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_no_show_all(true);
  cta_.set_name("tamlo-partner-banner-cta");
  cta_.set_valign(Gtk::ALIGN_CENTER);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(subtitle_, false, false);
  row_.set_margin_start(16);
  row_.set_margin_end(12);
  picture_.set_name("tamlo-partner-banner-picture");
  picture_.set_size_request(kPictureSize, kPictureSize);
  picture_.set_valign(Gtk::ALIGN_CENTER);
  picture_.set_no_show_all(true);
  picture_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) { return drawPicture(cr); });
  row_.pack_start(picture_, false, false);
  row_.pack_start(texts_, true, true);
  row_.pack_start(cta_, false, false);
  add(row_);
  // A provider on a style context styles only that widget, not its children, so the same css_ is
  // attached to the strip and to each label and the button.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{this, &title_, &subtitle_, &cta_}) {
    addProvider(*part, css_);
  }
  cta_.signal_clicked().connect([this] { openCurrent(); });
  // The EventBox gets release events only once they are asked for; a click anywhere on the strip
  // then opens the banner.
  add_events(Gdk::BUTTON_RELEASE_MASK);
  signal_button_release_event().connect([this](GdkEventButton*) {
    openCurrent();
    return true;
  });
  platform::spawn(load(), "PartnerBannerWidget");
}

// Cancels a pending rotation timer, so its callback never runs on a destroyed widget.
PartnerBannerWidget::~PartnerBannerWidget() {
  clock_.cancel(timer_);
}

platform::Task<void> PartnerBannerWidget::load() {
  // The token is taken before the await. If the widget is destroyed while the fetch runs, alive is
  // false and no member is touched.
  const platform::AliveToken alive = lifetime_.token();
  std::vector<PartnerBanner> banners = co_await service_.fetchBanners();
  if (!alive) co_return;
  // When start refuses the list, the strip stays hidden.
  if (!rotation_.start(std::move(banners))) co_return;
  showCurrent();
  if (rotation_.rotates()) scheduleAdvance();
}

void PartnerBannerWidget::scheduleAdvance() {
  timer_ = clock_.schedule(kRotateMs, [this] {
    // The timer that fired is spent; scheduleAdvance below stores the next one, so timer_ always
    // names the pending timer, if any.
    timer_ = 0;
    rotation_.advance();
    showCurrent();
    scheduleAdvance();
  });
}

void PartnerBannerWidget::showCurrent() {
  const std::optional<PartnerBanner>& banner = rotation_.current();
  if (!banner) return;
  const uint32_t text = banner->foreground();
  // The whole stylesheet is replaced for each banner. The button uses the text colour for its
  // label, at 15 % for its fill and at 30 % for its border.
  css_->load_from_data(
      "#tamlo-partner-banner { background-color: " + cssColour(banner->background()) +
      "; }\n"
      "#tamlo-partner-banner-title { color: " +
      cssColour(text) +
      "; font-weight: 600; }\n"
      "#tamlo-partner-banner-subtitle { color: " +
      cssColour(text, 70) +
      "; font-size: smaller; }\n"
      "#tamlo-partner-banner-cta { color: " +
      cssColour(text) + "; background-image: none; background-color: " + cssColour(text, 15) +
      "; border: 1px solid " + cssColour(text, 30) + "; border-radius: 6px; padding: 2px 10px; }\n");
  title_.set_text(banner->title);
  subtitle_.set_text(banner->subtitle.value_or(""));
  subtitle_.set_visible(banner->subtitle.has_value());
  cta_.set_label(banner->ctaLabel.empty() ? ui::texts().bannerLearnMore()
                                          : isolatedOutsideText(banner->ctaLabel));
  // Taller when a subtitle shows: 56 pixels, otherwise 44.
  set_size_request(-1, banner->subtitle ? 56 : 44);
  // show_all skips subtitle_ and picture_, which are marked no_show_all, so their visibility is
  // set on its own lines.
  row_.show_all();
  subtitle_.set_visible(banner->subtitle.has_value());
  showPicture(*banner);
  show();
}

// Only a web address is fetched; a picture that cannot be read is left out.
void PartnerBannerWidget::showPicture(const PartnerBanner& banner) {
  // The previous banner's picture is dropped first, so it never shows next to the new banner while
  // the next one loads.
  pixbuf_.reset();
  picture_.hide();
  if (!loadPicture_ || !banner.imageUrl || !isOpenableAddress(*banner.imageUrl)) return;
  loadPicture_(*banner.imageUrl,
               [this, alive = lifetime_.token(), id = banner.id](Glib::RefPtr<Gdk::Pixbuf> p) {
                 // The strip may show another banner by now.
                 if (!alive || !p || !rotation_.current() || rotation_.current()->id != id) return;
                 pixbuf_ = std::move(p);
                 picture_.show();
                 picture_.queue_draw();
               });
}

// Scaled to cover the square, cut to it with rounded corners.
bool PartnerBannerWidget::drawPicture(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!pixbuf_) return true;
  const double size = kPictureSize, radius = 6;
  // Cover scaling. Example: a 56×28 picture gets max(0.5, 1.0) = 1.0 and stays 56×28. It is
  // shifted by (28 − 56)/2 = −14 horizontally, so its sides are cut off.
  const double scale = std::max(size / pixbuf_->get_width(), size / pixbuf_->get_height());
  // A rounded square of side kPictureSize: four arcs of radius 6 at the corners, clockwise from
  // the top right. It then serves as the clip.
  cr->begin_new_sub_path();
  cr->arc(size - radius, radius, radius, -M_PI / 2, 0);
  cr->arc(size - radius, size - radius, radius, 0, M_PI / 2);
  cr->arc(radius, size - radius, radius, M_PI / 2, M_PI);
  cr->arc(radius, radius, radius, M_PI, 3 * M_PI / 2);
  cr->close_path();
  cr->clip();
  cr->translate((size - pixbuf_->get_width() * scale) / 2, (size - pixbuf_->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, 0, 0);
  cr->paint();
  return true;
}

void PartnerBannerWidget::openCurrent() {
  const std::optional<PartnerBanner>& banner = rotation_.current();
  // With no banner, or no way to open addresses, a click does nothing.
  if (!banner || !openUrl_) return;
  // Addresses come from the backend: only web addresses are handed on.
  if (!isOpenableAddress(banner->ctaUrl)) {
    log::line("PartnerBannerWidget", "not opened: not an http or https address");
    return;
  }
  // The open runs as its own task; whether it succeeded is not looked at here.
  platform::spawn(openUrl_(banner->ctaUrl), "PartnerBannerWidget");
}

}  // namespace tamlo::banners
