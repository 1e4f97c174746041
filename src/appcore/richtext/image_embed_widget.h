// One picture of a note in the editor: drawn at its width, selectable, and
// resized with four corner handles. The width reaches the document only when
// a drag ends, through onWidthCommitted.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

namespace tamlo::richtext {

class ImageEmbedView : public Gtk::DrawingArea {
 public:
  struct Hooks {
    std::function<bool()> editable;
    std::function<void()> onSelect;
    std::function<void(double width)> onWidthCommitted;
    // The view asks for another size: the text around it must be measured again.
    std::function<void()> onResized;
  };
  ImageEmbedView(std::optional<double> width, Hooks hooks);

  // Null: the broken-picture box.
  void setPixbuf(Glib::RefPtr<Gdk::Pixbuf> pixbuf);
  bool hasPicture() const { return static_cast<bool>(pixbuf_); }
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  // The width the editor's text column offers.
  void setOffered(double offered);
  // Never drawn higher than this (a mail body's pictures stay small).
  void setMaxHeight(std::optional<double> height);
  double shownWidth() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  void on_realize() override;

 private:
  enum class Handle { none, topLeft, topRight, bottomLeft, bottomRight };
  Handle handleAt(double x, double y) const;
  void updateSize();
  int pictureHeight(double width) const;

  Hooks hooks_;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
  Cairo::RefPtr<Cairo::Surface> surface_;
  std::optional<double> width_;
  double offered_ = 600;
  std::optional<double> maxHeight_;
  bool selected_ = false;
  Handle dragHandle_ = Handle::none;
  double dragStartX_ = 0;
  std::optional<double> dragStartWidth_;
};

}  // namespace tamlo::richtext
