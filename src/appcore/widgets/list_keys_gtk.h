// The hardware keys the list screens read, from a GDK key value.
#pragma once

#include <glib.h>

#include "widgets/rules/list_keys.h"

namespace tamlo {

ListKey listKeyOf(guint keyval);

}  // namespace tamlo
