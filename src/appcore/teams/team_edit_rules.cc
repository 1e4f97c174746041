/*
 * Small decisions for the team edit page that need no widgets: which extension a picked picture
 * gets, whether typed text confirms a deletion, which state line a member tile shows, which loaded
 * row is the user's own and whether an address may receive an invitation. Comparisons rely on
 * GLib's UTF-8 and ASCII helpers.
 */
#include "teams/team_edit_rules.h"

#include <glib.h>

#include <algorithm>

#include "teams/team_choices.h"

namespace tamlo::teams {
namespace {

// g_strstrip works in place, so it gets a copy; it trims leading and trailing whitespace, then
// case folding makes the compare caseless, e.g. "  Crew " and "CREW" both give "crew". Both GLib
// buffers are freed before returning.
std::string folded(const std::string& text) {
  gchar* stripped = g_strstrip(g_strdup(text.c_str()));
  gchar* lower = g_utf8_casefold(stripped, -1);
  std::string out(lower);
  g_free(lower);
  g_free(stripped);
  return out;
}

}  // namespace

// Only the part after the last slash counts, so a dot in a folder name is ignored: "dir.v2/photo"
// and "shot." give "png", "a/Pic.JPG" gives "jpg". Only ASCII letters are lowered.
std::string pictureExtension(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot + 1 == base.size()) return "png";
  std::string ext = base.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  return ext;
}

bool deleteConfirmed(const std::string& typed, const std::string& teamName) {
  // Case folding needs valid UTF-8, so invalid text on either side never confirms.
  if (!g_utf8_validate(typed.c_str(), -1, nullptr) || !g_utf8_validate(teamName.c_str(), -1, nullptr))
    return false;
  return folded(typed) == folded(teamName);
}

std::string memberStateLine(const l10n::AppLocalizations& texts, const models::TeamMember& member) {
  if (member.status == "pending") return texts.teamMemberPending();
  if (member.status == "declined") return texts.teamMemberDeclined();
  if (member.status == "left") return texts.teamMemberLeft();
  return roleLabel(texts, member.role);
}

std::optional<models::TeamMember> ownRow(const std::vector<models::TeamMember>& members,
                                         const std::optional<std::string>& userId) {
  if (!userId) return std::nullopt;
  // The scan keeps going after a match, so with duplicate ids the later row wins.
  std::optional<models::TeamMember> found;
  for (const auto& m : members) {
    if (m.userId == userId) found = m;
  }
  return found;
}

bool invitableAddress(std::string_view address) {
  const auto at = address.find('@');
  // "a@b" passes; "@b", "a@" and "a@b@c" fail.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  // Any control byte, space or DEL rejects the address; bytes above 0x7f, as in UTF-8 text, pass.
  return std::none_of(address.begin(), address.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

}  // namespace tamlo::teams
