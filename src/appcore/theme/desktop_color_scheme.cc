/*
 * Reduces a portal color-scheme reply, whether a plain value, a tuple or nested variants, to a
 * uint32 and maps it to dark or not dark.
 */
#include "theme/desktop_color_scheme.h"

namespace tamlo::theme {

std::optional<bool> portalPrefersDark(GVariant* value) {
  if (!value) return std::nullopt;
  // Taking its own reference lets every path below release v the same way, without touching the
  // caller's reference.
  GVariant* v = g_variant_ref(value);
  // A tuple answer "(v)" carries the value as its only child.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(v) == 1) {
    GVariant* child = g_variant_get_child_value(v, 0);
    g_variant_unref(v);
    v = child;
  }
  // Unwraps at most four nested variant layers.
  for (int depth = 0; depth < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<bool> result;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(v);
    // Values above 2 leave the result empty.
    if (scheme <= 2) result = scheme == 1;
  }
  g_variant_unref(v);
  return result;
}

}  // namespace tamlo::theme
