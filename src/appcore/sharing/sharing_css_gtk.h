// Style classes of the sharing pages, installed once per screen.
#pragma once

namespace tamlo::sharing {

// These names must match the selectors in the sharing stylesheet; renaming one here needs the same
// change there.
inline constexpr const char* kShareCardClass = "tamlo-share-card";
inline constexpr const char* kShareSectionClass = "tamlo-share-section";
inline constexpr const char* kShareHintClass = "tamlo-share-hint";
inline constexpr const char* kShareDestructiveClass = "tamlo-share-destructive";
inline constexpr const char* kShareErrorSnackClass = "tamlo-share-snack-error";
inline constexpr const char* kShareSuccessSnackClass = "tamlo-share-snack-success";
inline constexpr const char* kShareHeaderClass = "tamlo-share-header";

// Call before the styled widgets show; repeat calls do nothing.
void installSharingCss();

}  // namespace tamlo::sharing
