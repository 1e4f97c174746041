// A list of the owner's shared with a member who may see details, add and
// edit, the invitation accepted: the fixture of the shared-list road's tests.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/backend/backend_fixture.h"

namespace tamlo::server::testing {

// Shares listId with the member, with detail, create and edit rights, in three steps: the owner
// creates the shared_lists row, the owner invites the member's address under that row's id, and
// the member accepts. A failed step's ASSERT returns only from this function, so callers must
// check HasFatalFailure before going on.
inline void shareListWithMember(const TestUser& owner, const TestUser& member, const std::string& listId) {
  RequestOptions asOwner;
  asOwner.token = owner.token;
  asOwner.prefer = "return=representation";
  // Sending the Prefer header makes the reply carry the inserted row, so its id can be read from
  // config.json()[0] below.
  const Reply config = request("POST", "/rest/v1/shared_lists",
                               nlohmann::json{{"list_id", listId}, {"owner_id", owner.id}}.dump(), asOwner);
  ASSERT_EQ(config.status, 201) << config.body;
  const Reply invite = request("POST", "/rest/v1/shared_list_members",
                               nlohmann::json{{"shared_list_id", config.json()[0]["id"]},
                                              {"owner_id", owner.id},
                                              {"invited_email", member.email},
                                              {"can_view_details", true},
                                              {"can_create", true},
                                              {"can_edit", true}}
                                   .dump(),
                               asOwner);
  ASSERT_EQ(invite.status, 201) << invite.body;
  // The acceptance goes out under the member's own token and with no Prefer header. A success
  // therefore answers 204 with no body, not the 200 of a patch that returns a representation.
  RequestOptions asMember;
  asMember.token = member.token;
  ASSERT_EQ(
      request("PATCH", "/rest/v1/shared_list_members?id=eq." + invite.json()[0]["id"].get<std::string>(),
              nlohmann::json{{"member_id", member.id}, {"status", "accepted"}}.dump(), asMember)
          .status,
      204);
}

}  // namespace tamlo::server::testing
