#include "banners/banners_attach_gtk.h"

namespace tamlo::banners {

PartnerBanners::PartnerBanners(platform::backend::RestClient& rest, platform::Clock& clock,
                               PartnerBannerWidget::OpenUrl openUrl)
    : clock_(clock), service_(restBannerRows(rest), clock), openUrl_(std::move(openUrl)) {}

std::unique_ptr<Gtk::Widget> PartnerBanners::makeStrip() {
  return std::make_unique<PartnerBannerWidget>(service_, clock_, openUrl_);
}

std::unique_ptr<PartnerBanners> attachPartnerBanners(platform::backend::RestClient& rest,
                                                     platform::Clock& clock,
                                                     PartnerBannerWidget::OpenUrl openUrl) {
  return std::make_unique<PartnerBanners>(rest, clock, std::move(openUrl));
}

}  // namespace tamlo::banners
