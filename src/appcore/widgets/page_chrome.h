// The chrome every pane draws around its content: round header buttons, the
// back button, the actions bar with its "more" menu, page dots, edge strips,
// the swipeable title row, fitting title text and segment buttons.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "widgets/rules/page_chrome_layout.h"

namespace tamlo::widgets {

// The window's width: header metrics follow the window, not the (possibly
// minimum-width) content.
double windowWidthOf(Gtk::Widget& widget);

class HeaderIconButton : public Gtk::DrawingArea {
 public:
  struct Options {
    std::string icon;
    std::function<void()> onTap;
    std::string tooltip;
    bool active = false;
    bool compact = false;
    bool badge = false;
    bool leadingGap = false;
  };
  explicit HeaderIconButton(Options options);
  const Options& options() const { return options_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;

 private:
  Options options_;
  HeaderMetrics metrics_;
};

HeaderIconButton* makeHeaderBackButton(std::function<void()> onTap, bool compact);

// Inline header buttons plus, when they do not all fit, a "more" button with
// a popup menu of the rest.
class HeaderActionsBar : public Gtk::Box {
 public:
  HeaderActionsBar(std::vector<HeaderAction> actions, double maxWidth, bool compact, double slotNormal = 52,
                   double slotCompact = 38);
  const HeaderActionLayout& layout() const { return layout_; }

 private:
  HeaderActionLayout layout_;
  Gtk::Menu menu_;
};

class PageDots : public Gtk::DrawingArea {
 public:
  PageDots(int current, int count, std::function<void(int)> onTap, uint32_t argb);
  void setCurrent(int current);
  // The width the row of dots takes, centred in the widget.
  double rowWidth() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  int current_;
  int count_;
  std::function<void(int)> onTap_;
  uint32_t argb_;
};

class NavEdge : public Gtk::EventBox {
 public:
  struct Options {
    bool left = true;
    std::function<void()> onTap;
    std::function<void(double)> onDragUpdate;
    std::function<void(double)> onDragEnd;
    std::function<void()> onDragCancel;
    bool showChevron = true;
    bool enabled = true;
  };
  explicit NavEdge(Options options);
  bool hovered() const { return hovered_; }
  double chevronOpacity() const;

 private:
  Options options_;
  bool hovered_ = false;
  Gtk::DrawingArea pad_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double dragX_ = 0;  // the pointer's screen x at the drag's last update
  bool dragged_ = false;
};

// Where the pointer of a gesture's latest event is on the screen, if known.
std::optional<double> gestureRootX(GtkGesture* gesture);

// A row that can be swiped right (complete or reopen) or left (delete). It
// never leaves: past the dismiss point it springs back and runs the action
// once after the frame.
class SwipeTitle : public Gtk::EventBox {
 public:
  struct Options {
    std::string id;
    bool done = false;
    std::function<void()> onSwipeRight;
    std::function<void()> onSwipeLeft;
    bool enabled = true;
  };
  SwipeTitle(Options options, Gtk::Widget& child);
  // Off while the row's child takes drags of its own (a text being selected).
  void setEnabled(bool enabled) { options_.enabled = enabled; }
  bool rightAllowed() const { return options_.enabled && static_cast<bool>(options_.onSwipeRight); }
  bool leftAllowed() const { return options_.enabled && static_cast<bool>(options_.onSwipeLeft); }
  const std::string& key() const { return key_; }
  // Where a drag of dx pixels ends: +1 right action, -1 left action, 0 spring back.
  int outcomeFor(double dx) const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void setOffset(double dx);
  void drawBackground(const Cairo::RefPtr<Cairo::Context>& cr);
  Options options_;
  std::string key_;
  Gtk::Widget& child_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double offset_ = 0;
  // The child's own margins: the slide adds to them and gives them back.
  int baseStart_ = 0, baseEnd_ = 0;
};

// What shows behind a swiped row: the colour, and a white 28-pixel icon and
// 15-pixel label (at alpha) from the left edge, or ending at the right edge.
void drawSwipeBackdrop(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, double w, double h,
                       uint32_t argb, const std::string& label, const std::string& iconName, bool atLeft,
                       double alpha = 1);

// Shows text on one line when it fits, else on at most two lines in the wrap style.
class AutoFitText : public Gtk::Label {
 public:
  AutoFitText(const std::string& text, bool shrink = true);
  ~AutoFitText() override;
  // The text, fitted to the current width at once.
  void setText(const Glib::ustring& text);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  // Switches between one and two lines for width; true when it switched.
  bool fitTo(int width);

  bool twoLines_ = false;
  bool shrink_;
  sigc::connection relayout_;
};

class SegmentedChoice : public Gtk::Button {
 public:
  SegmentedChoice(const std::string& icon, const std::string& label, bool selected,
                  std::function<void()> onTap);
  void setSelected(bool selected);
};

}  // namespace tamlo::widgets
