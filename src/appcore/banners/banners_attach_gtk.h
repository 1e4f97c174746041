// Partner banners wired into the running app: one hour-long cache over the
// backend, shared by every strip made from it.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "banners/partner_banner_service.h"
#include "banners/partner_banner_widget.h"

namespace tamlo::banners {

class PartnerBanners {
 public:
  PartnerBanners(platform::backend::RestClient& rest, platform::Clock& clock,
                 PartnerBannerWidget::OpenUrl openUrl, PartnerBannerWidget::LoadPicture loadPicture);
  // A strip of its own (its rotation timer goes with it).
  std::unique_ptr<Gtk::Widget> makeStrip();

 private:
  platform::Clock& clock_;
  PartnerBannerService service_;
  PartnerBannerWidget::OpenUrl openUrl_;
  PartnerBannerWidget::LoadPicture loadPicture_;
};

std::unique_ptr<PartnerBanners> attachPartnerBanners(platform::backend::RestClient& rest,
                                                     platform::Clock& clock,
                                                     PartnerBannerWidget::OpenUrl openUrl,
                                                     PartnerBannerWidget::LoadPicture loadPicture);

}  // namespace tamlo::banners
