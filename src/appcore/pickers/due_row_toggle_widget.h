// The round toggle of the due row and the list headers (recurrence,
// billable): a filled circle when active, an optional solid or dashed ring,
// inert and not a button without a tap action.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace tamlo::pickers {

enum class DueRowRing { none, dashed, solid };

// The billable toggle's icon (a bill): the app's own, the theme has none.
inline constexpr const char* kBillableIcon = "tamlo-billable-symbolic";

class DueRowToggle : public Gtk::EventBox {
 public:
  struct Options {
    std::string glyph;  // the symbol drawn in the middle
    bool active = false;
    DueRowRing ring = DueRowRing::none;
    std::string tooltip;
    std::function<void()> onTap;  // none: inert
    bool compact = false;         // 30 across instead of 36
    // An icon by name (the theme's or the app's own) drawn instead of the
    // glyph; the glyph stays for an icon that cannot be found.
    std::string icon = {};
  };
  explicit DueRowToggle(Options options);
  const Options& options() const { return options_; }

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, double centre, double alpha);
  Options options_;
  Gtk::DrawingArea area_;
};

}  // namespace tamlo::pickers
