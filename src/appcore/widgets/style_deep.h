// Styling a widget together with everything it holds.
#pragma once

#include <gtk/gtk.h>

namespace tamlo::widgets {

// Adds provider to widget and to everything it holds now: the theme gives
// images a colour of their own that an inherited one would not override.
void addStyleProviderDeep(GtkWidget* widget, GtkStyleProvider* provider);

}  // namespace tamlo::widgets
