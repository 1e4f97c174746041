// The decisions of the team edit page without widgets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/app_localizations.h"
#include "models/team_models.h"

namespace tamlo::teams {

inline constexpr std::size_t kTeamPictureLimitBytes = 5'242'880;

inline bool pictureTooLarge(std::size_t bytes) {
  return bytes > kTeamPictureLimitBytes;
}
// The file name's extension lower-cased; "png" when it has none.
std::string pictureExtension(const std::string& fileName);
// The delete button's condition: the typed text matches the team's name,
// trimmed and in any letter case.
bool deleteConfirmed(const std::string& typed, const std::string& teamName);
// The state line of a member tile.
std::string memberStateLine(const l10n::AppLocalizations& texts, const models::TeamMember& member);
// An address an invitation may go to: one at sign with text on both sides
// and no spaces; checked before any row or mail is written.
bool invitableAddress(std::string_view address);
// The user's own row among the loaded members: the last with that user id.
std::optional<models::TeamMember> ownRow(const std::vector<models::TeamMember>& members,
                                         const std::optional<std::string>& userId);

}  // namespace tamlo::teams
