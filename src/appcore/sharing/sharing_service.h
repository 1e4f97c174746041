// The backend side of shared lists: the owner's configuration and
// invitations, the lists others share with the user, the tree of a shared
// list with its pushes, and the read-only link. Keeps no state between
// calls; every failure reaches the caller unless noted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/shared_list_models.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "sharing/shared_push_queue.h"
#include "sharing/sharing_backend.h"
#include "tree/todo_node.h"

namespace tamlo::sharing {

struct SharingUser {
  std::string id;
  std::string email;
};

// Where the service gets what it does not own: the signed-in user (none
// without a session), random bytes for link tokens and its one log line.
struct SharingContext {
  std::function<std::optional<SharingUser>()> currentUser;
  std::function<std::uint8_t()> randomByte;
  std::function<void(const std::string&)> log;
  std::string webHost;
};

inline constexpr std::size_t kLinkTokenLength = 24;
inline constexpr std::size_t kPushChunkRows = 100;

// 24 characters of A-Z, a-z, 0-9, each from a random byte below 248 (the
// largest multiple of 62), so every character is equally likely.
std::string makeLinkToken(const std::function<std::uint8_t()>& randomByte);
// A byte from the system's secure generator.
std::uint8_t secureRandomByte();

// The list's descendants as push rows, depth first, each node before its
// children; user_id is the owner's. Walks without recursion.
std::vector<nlohmann::ordered_json> flattenForPush(const TodoNode& list, const std::string& ownerId);
// The tree of a list from its rows, or none when the list's row is missing.
// Built outward from the list, so a row that names itself or a cycle as its
// parent never enters it. Throws on a row without a text id.
TodoNodePtr buildSharedTree(const Rows& rows, const std::string& listId);
TodoNodePtr nodeFromSharedRow(const nlohmann::json& row);

// A shared list's rows as the backend last gave or took them. A push sends
// only the rows that differ, so a member's change never carries back the
// fetched state of rows someone else changed since.
class SharedListBaseline {
 public:
  // The list as fetched: every row of it counts as stored.
  void reset(const TodoNode& list, const std::string& ownerId);
  bool stored(const nlohmann::ordered_json& row) const;
  void take(const nlohmann::ordered_json& row);

 private:
  std::map<std::string, nlohmann::ordered_json> rows_;
};

// The list's own row as a push writes it: its id and the columns a member
// may change.
nlohmann::ordered_json listRowForPush(const TodoNode& list);

// A stored invitation, and whether its mail went out: a failed mail keeps
// the invitation, and the owner can send it again.
struct InviteOutcome {
  models::SharedListMember member;
  bool mailSent = false;
};

// The lists last read as shared with the user; listeners hear every
// successful read.
class SharedListsRead : public ChangeNotifier {
 public:
  const std::vector<models::SharedListMeta>& lists() const { return lists_; }
  void announce(std::vector<models::SharedListMeta> lists) {
    lists_ = std::move(lists);
    notifyListeners();
  }

 private:
  std::vector<models::SharedListMeta> lists_;
};

class SharingService {
 public:
  SharingService(SharingBackend& backend, SharingContext context);

  platform::Task<std::optional<models::SharedListConfig>> getConfig(std::string listId);
  platform::Task<models::SharedListConfig> getOrCreate(std::string listId);
  platform::Task<InviteOutcome> inviteMember(std::string configId, std::string ownerId, std::string email,
                                             models::SharePermissions permissions);
  platform::Task<void> resendInvitation(std::string membershipId);
  platform::Task<std::vector<std::string>> getPreviousInvitees();
  platform::Task<void> updatePermissions(std::string membershipId, models::SharePermissions permissions);
  platform::Task<void> removeMember(std::string membershipId);
  platform::Task<void> leaveSharedList(std::string membershipId);
  platform::Task<std::string> rotateToken(std::string configId);
  std::string buildShareUrl(const std::string& token) const;
  platform::Task<models::SharedListConfig> setLinkEnabled(std::string configId, bool enabled,
                                                          bool withDetails);
  platform::Task<void> setLinkWithDetails(std::string configId, bool withDetails);

  // Any failure gives the empty set.
  platform::Task<std::set<std::string>> getMySharedListIds();
  platform::Task<Rows> getSharedWithMe();
  platform::Task<std::vector<models::SharedListMeta>> getSharedWithMeDetails();
  // The editable lists' direct tasks, for lists already read (one read serves
  // the root and the tasks pane). Any failure gives the empty list.
  platform::Task<std::vector<models::SharedTaskEntry>> getSharedTasksForDuePage(
      std::vector<models::SharedListMeta> lists);
  // Any failure gives none.
  platform::Task<TodoNodePtr> getSharedListTree(std::string listId, std::string ownerId);
  // Chunks of at most 100 rows, in order; never deletes. With a baseline,
  // only rows that differ from it are sent, and each sent chunk joins it.
  platform::Task<void> pushSharedListChanges(TodoNodePtr list, std::string ownerId,
                                             std::shared_ptr<SharedListBaseline> baseline = nullptr);
  // The pushes of open and closed shared-list pages: a change not yet taken
  // outlives its page and is sent by a later retry.
  SharedPushQueue& pushes() { return pushes_; }
  // The baseline of a list, made on first need; one per list, so a page
  // opened again compares with what the last one pushed.
  std::shared_ptr<SharedListBaseline> baselineOf(const std::string& listId);
  // Sends every list's unsent changes once more; false when any fails.
  platform::Task<bool> retryUnsentPushes();
  // Rows are the owner's: two accounts may hold the same ids.
  platform::Task<void> toggleSharedTask(TodoNodePtr task, std::string ownerId);
  platform::Task<void> renameSharedTask(TodoNodePtr task, std::string ownerId, std::string title);
  platform::Task<std::optional<Rows>> getPublicList(std::string token);
  // Invitations to others' lists still waiting for the user's answer, newest
  // first; any failure gives none.
  platform::Task<std::vector<models::SharedListMeta>> getPendingInvitations();
  // Accepts or declines a pending invitation; a refused one throws.
  platform::Task<void> respondToInvitation(std::string membershipId, bool accept);

  // Each successful read of the lists shared with the user, for the pages
  // open on one of them: a right changed or taken shows at once.
  SharedListsRead& listsRead() { return listsRead_; }

 private:
  SharingUser requireUser() const;
  platform::Task<std::vector<models::SharedListMember>> membersOf(std::string configId);
  platform::Task<nlohmann::json> updateOwnConfig(std::string configId, nlohmann::ordered_json values);
  platform::Task<void> mailInvitation(std::string membershipId);

  SharingBackend& backend_;
  SharingContext context_;
  SharedPushQueue pushes_;
  std::map<std::string, std::shared_ptr<SharedListBaseline>> baselines_;
  SharedListsRead listsRead_;
};

}  // namespace tamlo::sharing
