// A key as the list screens read it, apart from the toolkit's key values.
#pragma once

namespace tamlo {

// A key as the list reads it; everything else is ListKey::other.
enum class ListKey {
  escape,
  plus,
  up,
  down,
  left,
  right,
  tab,
  del,
  enter,
  f2,
  f3,
  f4,
  f5,
  space,
  hash,
  other
};

struct ListKeyEvent {
  ListKey key = ListKey::other;
  bool shift = false;
  bool control = false;
  bool repeat = false;  // auto-repeat of a held key: ignored
};

}  // namespace tamlo
