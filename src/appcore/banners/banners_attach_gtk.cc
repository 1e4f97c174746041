/*
 * Builds one banner service over the backend rows and the clock. Every strip shares that service,
 * the link opener and the picture loader, but gets its own widget and a generator seeded from
 * random_device.
 */
#include "banners/banners_attach_gtk.h"

namespace tamlo::banners {

PartnerBanners::PartnerBanners(platform::backend::RestClient& rest, platform::Clock& clock,
                               PartnerBannerWidget::OpenUrl openUrl,
                               PartnerBannerWidget::LoadPicture loadPicture)
    : clock_(clock),
      service_(restBannerRows(rest), clock),
      openUrl_(std::move(openUrl)),
      loadPicture_(std::move(loadPicture)) {}

std::unique_ptr<Gtk::Widget> PartnerBanners::makeStrip() {
  // The seed differs per strip, so two strips do not rotate in step.
  return std::make_unique<PartnerBannerWidget>(service_, clock_, openUrl_,
                                               std::mt19937(std::random_device{}()), loadPicture_);
}

std::unique_ptr<PartnerBanners> attachPartnerBanners(platform::backend::RestClient& rest,
                                                     platform::Clock& clock,
                                                     PartnerBannerWidget::OpenUrl openUrl,
                                                     PartnerBannerWidget::LoadPicture loadPicture) {
  return std::make_unique<PartnerBanners>(rest, clock, std::move(openUrl), std::move(loadPicture));
}

}  // namespace tamlo::banners
