/*
 * Adds a style provider to a widget and, through gtk_container_forall, to every child, internal
 * ones included, recursively. Widgets added afterwards do not get it.
 */
#include "widgets/style_deep.h"

namespace tamlo::widgets {

void addStyleProviderDeep(GtkWidget* widget, GtkStyleProvider* provider) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), provider,
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer p) { addStyleProviderDeep(child, GTK_STYLE_PROVIDER(p)); }, provider);
}

}  // namespace tamlo::widgets
