// Pointer input made in process and delivered as the main loop would, for
// widgets whose gestures cannot be called directly.
#pragma once

#include <gtkmm.h>

#include <optional>

namespace tamlo::testing {

inline GdkDevice* defaultPointer() {
  return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

// A press, a sideways drag of dx in steps as a hand makes it, and a release,
// from the middle of w (which must have its own window) or from fromX. With
// stepMs the events carry times that far apart, as the server stamps them,
// so the release has a speed; without, they carry none.
inline void swipeAcross(Gtk::Widget& w, double dx, std::optional<double> fromX = std::nullopt,
                        guint32 stepMs = 0) {
  const double x0 = fromX.value_or(w.get_allocated_width() / 2.0);
  const double y = w.get_allocated_height() / 2.0;
  guint32 time = stepMs ? 1000 : 0;
  auto send = [&](GdkEventType type, double x) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
      e->motion.x = e->motion.x_root = x;
      e->motion.y = e->motion.y_root = y;
      e->motion.state = GDK_BUTTON1_MASK;
      e->motion.time = time;
      e->motion.send_event = TRUE;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
      e->button.x = e->button.x_root = x;
      e->button.y = e->button.y_root = y;
      e->button.button = 1;
      e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      e->button.time = time;
      e->button.send_event = TRUE;
    }
    gdk_event_set_device(e, defaultPointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
    time += stepMs;
  };
  send(GDK_BUTTON_PRESS, x0);
  for (int i = 1; i <= 8; ++i) send(GDK_MOTION_NOTIFY, x0 + dx * i / 8);
  send(GDK_BUTTON_RELEASE, x0 + dx);
}

// Presses, moves and releases at points of a toplevel as the X server would
// deliver them: to the innermost shown window under the press (an event box
// without a window of its own has an input window there), which keeps the
// pointer until the release.
class PointerPath {
 public:
  explicit PointerPath(Gtk::Window& toplevel) : top_(toplevel.get_window()->gobj()) {}
  void press(double x, double y, guint button = 1) {
    target_ = top_;
    originX_ = originY_ = 0;
    for (bool found = true; found;) {
      found = false;
      for (GList* l = gdk_window_peek_children(target_); l; l = l->next) {
        auto* child = GDK_WINDOW(l->data);
        int cx = 0, cy = 0;
        gdk_window_get_position(child, &cx, &cy);
        const double lx = x - originX_ - cx, ly = y - originY_ - cy;
        // A pass-through window (an overlay's) takes no pointer input.
        if (!gdk_window_is_visible(child) || gdk_window_get_pass_through(child) || lx < 0 || ly < 0 ||
            lx >= gdk_window_get_width(child) || ly >= gdk_window_get_height(child))
          continue;
        target_ = child;
        originX_ += cx;
        originY_ += cy;
        found = true;
        break;
      }
    }
    button_ = button;
    send(GDK_BUTTON_PRESS, x, y);
  }
  void moveTo(double x, double y) { send(GDK_MOTION_NOTIFY, x, y); }
  void release(double x, double y) { send(GDK_BUTTON_RELEASE, x, y); }
  // A second press of a double click, as the server reports it.
  void doublePress(double x, double y) { send(GDK_2BUTTON_PRESS, x, y); }

 private:
  void send(GdkEventType type, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    const guint held = button_ == 1 ? GDK_BUTTON1_MASK : button_ == 3 ? GDK_BUTTON3_MASK : 0;
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = GDK_WINDOW(g_object_ref(target_));
      e->motion.x = x - originX_;
      e->motion.y = y - originY_;
      e->motion.x_root = x;
      e->motion.y_root = y;
      e->motion.state = static_cast<GdkModifierType>(held);
      e->motion.send_event = TRUE;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(target_));
      e->button.x = x - originX_;
      e->button.y = y - originY_;
      e->button.x_root = x;
      e->button.y_root = y;
      e->button.button = button_;
      e->button.state = static_cast<GdkModifierType>(type == GDK_BUTTON_RELEASE ? held : 0);
      e->button.send_event = TRUE;
    }
    e->any.send_event = TRUE;
    gdk_event_set_device(e, defaultPointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
  }

  GdkWindow* top_;
  GdkWindow* target_ = nullptr;
  double originX_ = 0, originY_ = 0;
  guint button_ = 1;
};

// Where the middle of w lies in its toplevel.
inline void middleOf(Gtk::Widget& w, double& x, double& y) {
  int tx = 0, ty = 0;
  w.translate_coordinates(*w.get_toplevel(), w.get_allocated_width() / 2, w.get_allocated_height() / 2, tx,
                          ty);
  x = tx;
  y = ty;
}

// A key pressed or released at the toplevel, as the server delivers it: the
// window's own handlers see it before the focused widget.
inline void keyAtWindow(Gtk::Window& toplevel, guint keyval, guint16 keycode, bool press = true,
                        guint modifiers = 0) {
  GdkEvent* e = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  e->key.window = GDK_WINDOW(g_object_ref(toplevel.get_window()->gobj()));
  e->key.keyval = keyval;
  e->key.hardware_keycode = keycode;
  e->key.state = modifiers;
  e->key.send_event = TRUE;
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(e);
  gdk_event_free(e);
}

}  // namespace tamlo::testing
