// The user's own order of the lists shared with them: device-local, kept in
// the preference store as membership ids.
#pragma once

#include <string>
#include <vector>

#include "models/shared_list_models.h"
#include "platform/preference_store.h"

namespace tamlo {

inline constexpr const char* kSharedListOrderKey = "shared_list_order";

// The lists named by order first, in its sequence, then the rest as they came.
std::vector<models::SharedListMeta> applySharedListOrder(std::vector<models::SharedListMeta> lists,
                                                         const std::vector<std::string>& order);

// A drop in the shared section (old and new in the drop convention), stored
// at once; false when old is outside. A failed store keeps the order shown.
bool reorderSharedLists(std::vector<models::SharedListMeta>& lists, int oldIndex, int newIndex,
                        platform::PreferenceStore& store);

std::vector<std::string> storedSharedListOrder(const platform::PreferenceStore& store);

}  // namespace tamlo
