/*
 * Maps a GDK key value to the ListKey the list screens read. Keypad keys fold into the same value
 * as their main-keyboard twins, and any key value not listed gives ListKey::other.
 */
#include "widgets/list_keys_gtk.h"

#include <gdk/gdkkeysyms.h>

namespace tamlo {

ListKey listKeyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Escape:
      return ListKey::escape;
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      return ListKey::plus;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return ListKey::up;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return ListKey::down;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return ListKey::left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return ListKey::right;
    case GDK_KEY_Tab:
    // Shift+Tab arrives as ISO_Left_Tab, so both directions map to tab; modifiers are not looked
    // at here.
    case GDK_KEY_ISO_Left_Tab:
      return ListKey::tab;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return ListKey::del;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return ListKey::enter;
    case GDK_KEY_F2:
      return ListKey::f2;
    case GDK_KEY_F3:
      return ListKey::f3;
    case GDK_KEY_F4:
      return ListKey::f4;
    case GDK_KEY_F5:
      return ListKey::f5;
    case GDK_KEY_space:
      return ListKey::space;
    case GDK_KEY_numbersign:
      return ListKey::hash;
    default:
      return ListKey::other;
  }
}

}  // namespace tamlo
