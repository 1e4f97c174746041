// The partner banner strip: one banner at a time, rotating every 20 seconds
// through the weighted pool; nothing (and no space) until a banner is there.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <random>
#include <string>

#include "banners/partner_banner.h"
#include "banners/partner_banner_service.h"
#include "platform/clock.h"
#include "platform/task.h"

namespace tamlo::banners {

class PartnerBannerWidget : public Gtk::EventBox {
 public:
  static constexpr int64_t kRotateMs = 20'000;
  // Opens an address with the desktop's browser; false when it could not.
  using OpenUrl = std::function<platform::Task<bool>(std::string url)>;
  // Fetches and reads the picture at a web address; done gets null when it
  // cannot (the strip then shows none).
  using LoadPicture =
      std::function<void(const std::string& url, std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> done)>;

  PartnerBannerWidget(PartnerBannerService& service, platform::Clock& clock, OpenUrl openUrl,
                      std::mt19937 random = std::mt19937(std::random_device{}()),
                      LoadPicture loadPicture = {});
  ~PartnerBannerWidget() override;

  const std::optional<PartnerBanner>& current() const { return rotation_.current(); }
  // The current banner's picture is shown.
  bool showsPicture() const { return picture_.get_visible(); }

 private:
  platform::Task<void> load();
  void scheduleAdvance();
  void showCurrent();
  void openCurrent();
  void showPicture(const PartnerBanner& banner);
  bool drawPicture(const Cairo::RefPtr<Cairo::Context>& cr);

  PartnerBannerService& service_;
  platform::Clock& clock_;
  OpenUrl openUrl_;
  BannerRotation rotation_;
  platform::TimerId timer_ = 0;
  LoadPicture loadPicture_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::DrawingArea picture_;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Button cta_;
  Glib::RefPtr<Gtk::CssProvider> css_ = Gtk::CssProvider::create();
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::banners
