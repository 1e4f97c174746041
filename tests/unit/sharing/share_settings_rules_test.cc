// Invitation checks, suggestions and member looks of the share settings page.
#include <gtest/gtest.h>

#include "sharing/share_settings_rules.h"

namespace tamlo::sharing {
namespace {

// Builds a membership with only the invited address and status set. The other fields keep their
// defaults, which none of these checks read.
models::SharedListMember member(const std::string& email, const std::string& status) {
  models::SharedListMember m;
  m.invitedEmail = email;
  m.status = status;
  return m;
}

TEST(ShareSettingsRules, InviteChecks) {
  const std::vector<models::SharedListMember> members = {member("gone@x.org", "left"),
                                                         member("no@x.org", "declined")};
  struct Case {
    std::string text;
    InviteCheck expected;
  };
  for (const auto& c : std::vector<Case>{{"", InviteCheck::invalidAddress},
                                         {"   ", InviteCheck::invalidAddress},
                                         {"friend.example.org", InviteCheck::invalidAddress},
                                         {" Gone@X.org ", InviteCheck::alreadyMember},
                                         {"no@x.org", InviteCheck::alreadyMember},
                                         {" New@X.org ", InviteCheck::ok}}) {
    // Quotes around the text show leading and trailing spaces in a failure message.
    EXPECT_EQ(checkInvite(c.text, members), c.expected) << "'" << c.text << "'";
  }
  // Only the surrounding spaces go and the case stays, unlike the comparison above, which ignores
  // case.
  EXPECT_EQ(trimmedAddress("  New@X.org "), "New@X.org") << "kept as typed for the messages";
}

TEST(ShareSettingsRules, SuggestionsMatchTheTypedTextAndSkipMembers) {
  const std::vector<std::string> previous = {"anna@x.org", "ben@x.org",  "cara@x.org", "dan@x.org",
                                             "eve@x.org",  "finn@x.org", "gus@x.org",  "member@x.org"};
  const std::vector<models::SharedListMember> members = {member("Member@X.org", "accepted")};
  // Text that is blank after trimming gives no suggestions at all.
  EXPECT_TRUE(inviteSuggestions(previous, "  ", members).empty());
  // " AN " is trimmed and matched without regard to case as part of an address. Only "anna" and
  // "dan" contain "an"; "cara" has "a", "r", "a" but no "an". The result keeps the order of
  // previous.
  EXPECT_EQ(inviteSuggestions(previous, " AN ", members),
            (std::vector<std::string>{"anna@x.org", "dan@x.org"}));
  // All eight contain "@x", but the member is left out, which leaves seven. The result equals
  // kMaxInviteSuggestions only if the cap is at most seven.
  EXPECT_EQ(inviteSuggestions(previous, "@x", members).size(), kMaxInviteSuggestions);
  // The only match is the member's own address in another case, so nothing is left.
  EXPECT_TRUE(inviteSuggestions(previous, "member", members).empty());
}

TEST(ShareSettingsRules, MemberStatusesAndTheirControls) {
  EXPECT_EQ(memberStatusLook("left"), MemberStatusLook::left);
  // Any status other than "left" gets the active look.
  EXPECT_EQ(memberStatusLook("anything else"), MemberStatusLook::active) << "like accepted";
  const auto accepted = member("a@x.org", "accepted");
  const auto pending = member("p@x.org", "pending");
  // An accepted member gets the permission choice and no resend; a pending member gets the
  // reverse.
  EXPECT_TRUE(showsPermissionChoice(accepted));
  EXPECT_FALSE(showsResend(accepted));
  EXPECT_FALSE(showsPermissionChoice(pending));
  EXPECT_TRUE(showsResend(pending));
  // Only the read-only permission set shows as read only; read-and-edit does not.
  EXPECT_TRUE(showsAsReadOnly(models::SharePermissions::readOnly()));
  EXPECT_FALSE(showsAsReadOnly(models::SharePermissions::readAndEdit()));
}

// A task page works in its shared context anywhere inside a list the user
// shares, however deep, and nowhere else.
TEST(ShareSettingsRules, ANodeLiesInASharedListAtAnyDepth) {
  // Tree: root holds S and P; S holds I, which holds d; P holds o. Only S is shared.
  auto root = TodoNode::make("root", "", true);
  auto shared = TodoNode::make("S", "Shared", true);
  auto inner = TodoNode::make("I", "Inner", true);
  auto deep = TodoNode::make("d", "Deep task", false);
  auto plain = TodoNode::make("P", "Plain", true);
  auto other = TodoNode::make("o", "Other task", false);
  inner->children = {deep};
  shared->children = {inner};
  plain->children = {other};
  root->children = {shared, plain};
  const std::set<std::string> ids{"S"};
  struct Case {
    const char* id;
    bool inShared;
  };
  for (const Case c : {Case{"S", true}, Case{"I", true}, Case{"d", true}, Case{"P", false}, Case{"o", false},
                       Case{"missing", false}})
    EXPECT_EQ(liesInSharedList(*root, c.id, ids), c.inShared) << c.id;
  // With no shared ids, even a node deep inside S gives false.
  EXPECT_FALSE(liesInSharedList(*root, "d", {})) << "nothing shared";
}

}  // namespace
}  // namespace tamlo::sharing
