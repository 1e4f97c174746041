// Keys a one-line field keeps from the toolkit.
#pragma once

#include <gtkmm.h>

namespace tamlo::widgets {

// ↑ and ↓ move the cursor to the start and the end of the text, as in a
// one-line field elsewhere. Left to the toolkit they would move the keyboard
// to a neighbouring widget, or to none, and end the entry unasked.
void keepVerticalArrows(Gtk::Entry& entry);

}  // namespace tamlo::widgets
