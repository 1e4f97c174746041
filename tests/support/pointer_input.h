// Pointer input made in process and delivered as the main loop would, for
// widgets whose gestures cannot be called directly.
#pragma once

#include <gtkmm.h>

namespace tamlo::testing {

inline GdkDevice* defaultPointer() {
  return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

// A press, a sideways drag of dx in steps as a hand makes it, and a release,
// from the middle of w (which must have its own window).
inline void swipeAcross(Gtk::Widget& w, double dx) {
  const double x0 = w.get_allocated_width() / 2.0;
  const double y = w.get_allocated_height() / 2.0;
  auto send = [&](GdkEventType type, double x) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
      e->motion.x = e->motion.x_root = x;
      e->motion.y = e->motion.y_root = y;
      e->motion.state = GDK_BUTTON1_MASK;
      e->motion.send_event = TRUE;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
      e->button.x = e->button.x_root = x;
      e->button.y = e->button.y_root = y;
      e->button.button = 1;
      e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      e->button.send_event = TRUE;
    }
    gdk_event_set_device(e, defaultPointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  send(GDK_BUTTON_PRESS, x0);
  for (int i = 1; i <= 8; ++i) send(GDK_MOTION_NOTIFY, x0 + dx * i / 8);
  send(GDK_BUTTON_RELEASE, x0 + dx);
}

}  // namespace tamlo::testing
