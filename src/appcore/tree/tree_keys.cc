/*
 * Builds an account's tree key: the per-account prefix followed by the user id, unchanged.
 */
#include "tree/tree_keys.h"

namespace tamlo {

std::string userTreeKey(const std::string& userId) {
  return kUserTreeKeyPrefix + userId;
}

}  // namespace tamlo
