/*
 * Hooks the entry's key presses ahead of its default handler and consumes Up and Down, so the
 * cursor goes to position 0 or to the end and focus stays put.
 */
#include "widgets/field_keys.h"

namespace tamlo::widgets {

void keepVerticalArrows(Gtk::Entry& entry) {
  entry.signal_key_press_event().connect(
      [&entry](GdkEventKey* e) {
        switch (e->keyval) {
          case GDK_KEY_Up:
          case GDK_KEY_KP_Up:
            entry.set_position(0);
            return true;
          case GDK_KEY_Down:
          case GDK_KEY_KP_Down:
            entry.set_position(-1);
            return true;
          default:
            return false;
        }
      },
      false);
}

}  // namespace tamlo::widgets
