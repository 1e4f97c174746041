/*
 * Checks how profile, team-membership and shared-list rows are read from JSON into model structs,
 * and what their small helpers answer. fromMap throws MapReadError when a required key is missing
 * or a value has the wrong type. Optional text is trimmed, and blank text reads as absent.
 * copyWith returns a changed copy and leaves the source as it was. Role reading is checked
 * together with the log line it writes, captured with log::Capture.
 */
#include <gtest/gtest.h>

#include "models/shared_list_models.h"
#include "models/team_models.h"
#include "models/user_models.h"
#include "platform/log.h"

namespace tamlo::models {
namespace {

using nlohmann::json;

TEST(AppUserModel, ReadsAProfileRow) {
  auto u = AppUser::fromMap(json{{"id", "u1"},
                                 {"display_name", "  Ana  "},
                                 {"mfa_enabled", true},
                                 {"avatar_url", "https://x/a.png"},
                                 {"avatar_path", "u1/a.png"}});
  // An absent email reads as an empty string, and the display name is trimmed.
  EXPECT_EQ(u.email, "");
  EXPECT_EQ(u.displayName, "Ana");
  EXPECT_TRUE(u.mfaEnabled);

  // A blank display name reads as absent.
  EXPECT_EQ(AppUser::fromMap(json{{"id", "u"}, {"display_name", "   "}}).displayName, std::nullopt);
  // Nulls read as defaults, but a missing id or a number as email throws.
  EXPECT_EQ(AppUser::fromMap(json{{"id", "u"}, {"email", nullptr}, {"mfa_enabled", nullptr}}).email, "");
  EXPECT_THROW(AppUser::fromMap(json{{"email", "a@b"}}), MapReadError);
  EXPECT_THROW(AppUser::fromMap(json{{"id", "u"}, {"email", 5}}), MapReadError);
}

TEST(AppUserModel, CopyWithAvatar) {
  AppUser u{
      .id = "u", .email = "e", .displayName = "N", .mfaEnabled = true, .avatarUrl = "url", .avatarPath = "p"};
  // The third argument clears both avatar fields and leaves the other fields alone.
  AppUser cleared = u.copyWith(std::nullopt, std::nullopt, true);
  EXPECT_EQ(cleared.avatarUrl, std::nullopt);
  EXPECT_EQ(cleared.avatarPath, std::nullopt);
  EXPECT_EQ(cleared.displayName, "N");
  EXPECT_TRUE(cleared.mfaEnabled);
  EXPECT_EQ(u.copyWith(), u);
  // The first argument is the avatar path; giving only it keeps the URL.
  AppUser moved = u.copyWith("p2");
  EXPECT_EQ(moved.avatarPath, "p2");
  EXPECT_EQ(moved.avatarUrl, "url");
}

// Ranks run observer < member < admin. Editing content needs member or higher and managing the
// team needs admin. Role names round-trip.
TEST(TeamModels, RolesRankAndGrantRights) {
  EXPECT_TRUE(atLeast(TeamRole::admin, TeamRole::member));
  EXPECT_TRUE(atLeast(TeamRole::admin, TeamRole::observer));
  EXPECT_TRUE(atLeast(TeamRole::member, TeamRole::member));
  EXPECT_FALSE(atLeast(TeamRole::observer, TeamRole::member));
  EXPECT_FALSE(TeamPermissions{TeamRole::observer}.canEditContent());
  EXPECT_TRUE(TeamPermissions{TeamRole::member}.canEditContent());
  EXPECT_FALSE(TeamPermissions{TeamRole::member}.canManageTeam());
  EXPECT_TRUE(TeamPermissions{TeamRole::admin}.canManageTeam());
  for (TeamRole r : {TeamRole::observer, TeamRole::member, TeamRole::admin}) {
    EXPECT_EQ(teamRoleFromName(teamRoleName(r)), r);
  }
}

TEST(TeamModels, UnknownOrMissingRoleReadsAsObserverWithOneLogLine) {
  struct Case {
    json role;
    TeamRole expected;
    bool logged;
  };
  // Only the three exact lower-case names are read as roles. Anything else, including "Admin",
  // null and an array, reads as observer with exactly one log line.
  const Case cases[] = {
      {"admin", TeamRole::admin, false},
      {"member", TeamRole::member, false},
      {"observer", TeamRole::observer, false},
      {"owner", TeamRole::observer, true},
      {"Admin", TeamRole::observer, true},
      {nullptr, TeamRole::observer, true},
      {json::array({"admin"}), TeamRole::observer, true},
  };
  for (const auto& c : cases) {
    json row{{"id", "m1"}, {"team_id", "t1"}, {"role", c.role}};
    log::Capture capture;
    auto m = TeamMember::fromMap(row);
    EXPECT_EQ(m.role, c.expected) << c.role.dump();
    size_t lines = 0;
    // Counts occurrences by restarting find one past each hit.
    for (size_t at = 0; (at = capture.text().find("reading it as observer", at)) != std::string::npos; ++at)
      ++lines;
    EXPECT_EQ(lines, c.logged ? 1u : 0u) << c.role.dump() << capture.text();
  }
  log::Capture capture;
  // A missing role key logs its own message naming the membership id, and the observer role it
  // gets denies editing.
  auto absent = TeamMember::fromMap(json{{"id", "m1"}, {"team_id", "t1"}});
  EXPECT_EQ(absent.role, TeamRole::observer);
  EXPECT_TRUE(capture.contains("[teams] membership \"m1\" has no role; reading it as observer"))
      << capture.text();
  EXPECT_FALSE(TeamPermissions{absent.role}.canEditContent());
}

TEST(TeamModels, MemberRowDefaultsAndLabels) {
  // Status defaults to pending. displayLabel falls back to the invited email, which is empty here.
  auto m = TeamMember::fromMap(json{{"id", "m"}, {"team_id", "t"}, {"role", "member"}});
  EXPECT_TRUE(m.isPending());
  EXPECT_FALSE(m.isAccepted());
  EXPECT_EQ(m.invitedEmail, "");
  EXPECT_EQ(m.displayLabel(), "");  // no profile name, empty invited address
  auto named = m.withProfile("Ana", "https://x/a.png");
  EXPECT_EQ(named.displayLabel(), "Ana");
  EXPECT_EQ(m.withProfile("", std::nullopt).displayLabel(), "");
  EXPECT_TRUE(
      TeamMember::fromMap(json{{"id", "m"}, {"team_id", "t"}, {"role", "admin"}, {"status", "accepted"}})
          .isAccepted());
  // team_id is required.
  EXPECT_THROW(TeamMember::fromMap(json{{"id", "m"}}), MapReadError);
}

TEST(TeamModels, TeamRow) {
  // The name is trimmed, and an absent name reads as empty. created_by is required, and avatar_url
  // must be text when present.
  auto t = Team::fromMap(json{{"id", "t"}, {"name", "  Crew "}, {"created_by", "u"}});
  EXPECT_EQ(t.name, "Crew");
  EXPECT_EQ(Team::fromMap(json{{"id", "t"}, {"created_by", "u"}}).name, "");
  EXPECT_THROW(Team::fromMap(json{{"id", "t"}}), MapReadError);
  EXPECT_THROW(Team::fromMap(json{{"id", "t"}, {"created_by", "u"}, {"avatar_url", 1}}), MapReadError);
}

TEST(SharedListModels, MemberRowWithoutPermissionColumnsMayDoNothing) {
  json row{{"id", "s1"},
           {"shared_list_id", "c1"},
           {"owner_id", "o"},
           {"invited_email", "b@x"},
           {"created_at", "2024-05-01T12:00:00+00:00"}};
  // Without permission columns every right is false and status defaults to pending. 12:00:00 lies
  // 2096 s before k2024's 12:34:56, so createdAt is 1714566896000 − 2096000 = 1714564800000.
  auto m = SharedListMember::fromMap(row);
  EXPECT_EQ(m.permissions, SharePermissions{});
  EXPECT_EQ(m.status, "pending");
  EXPECT_EQ(m.createdAt, 1'714'564'800'000);
  EXPECT_EQ(m.withPermissions(SharePermissions::readAndEdit()).permissions.canEdit, true);

  // Removing any one required key must throw.
  for (const char* key : {"id", "shared_list_id", "owner_id", "invited_email", "created_at"}) {
    json broken = row;
    broken.erase(key);
    EXPECT_THROW(SharedListMember::fromMap(broken), MapReadError) << key;
  }
  row["created_at"] = "not a time";
  EXPECT_THROW(SharedListMember::fromMap(row), MapReadError);
}

TEST(SharedListModels, PermissionsAndConfig) {
  // toMap writes the keys in a fixed order, and readOnly grants only viewing details.
  EXPECT_EQ(SharePermissions::readOnly().toMap().dump(),
            R"({"can_view_details":true,"can_create":false,"can_edit":false})");
  auto c = SharedListConfig::fromMap(
      json{{"id", "c"}, {"list_id", "L"}, {"owner_id", "o"}, {"link_token", "tok"}, {"link_enabled", true}});
  EXPECT_FALSE(c.linkWithDetails);
  EXPECT_TRUE(c.linkEnabled);
  // copyWith(token, withDetails) keeps the token when it is given nullopt; list_id is required on
  // reading.
  auto changed = c.copyWith(std::nullopt, true);
  EXPECT_EQ(changed.linkToken, "tok");
  EXPECT_TRUE(changed.linkWithDetails);
  EXPECT_EQ(changed.copyWith("new").linkToken, "new");
  EXPECT_THROW(SharedListConfig::fromMap(json{{"id", "c"}, {"owner_id", "o"}}), MapReadError);
}

}  // namespace
}  // namespace tamlo::models
