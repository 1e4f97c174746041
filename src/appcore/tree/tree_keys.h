// The preference keys the stored trees live under: the signed-out tree, each
// account's tree, and the copies of unreadable documents kept aside.
#pragma once

#include <string>

namespace tamlo {

inline constexpr const char* kSignedOutTreeKey = "quarn.root.v3";
// The account a signed-out tree was merged into while it had to stay stored
// (it held edits the account's tree did not take): no other account gets it.
inline constexpr const char* kSignedOutMergedIntoKey = "velkanstrom.signedOutMergedInto.v1";
inline constexpr const char* kUserTreeKeyPrefix = "velkanstrom.root.v1.";
// An unreadable document is kept under its key + this + epoch ms.
inline constexpr const char* kUnreadableCopyInfix = ".corrupt.";

// "velkanstrom.root.v1." + userId.
std::string userTreeKey(const std::string& userId);

}  // namespace tamlo
