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
#include "sharing/shared_rows.h"
#include "sharing/sharing_backend.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "tree/todo_node.h"

namespace tamlo::sharing {

struct SharingUser {
  std::string id;
  std::string email;
};

// Where the service gets what it does not own: the signed-in user (none
// without a session), random bytes for link tokens, its one log line, and
// the outbox that keeps a member's changes with the clock that times them.
struct SharingContext {
  std::function<std::optional<SharingUser>()> currentUser;
  std::function<std::uint8_t()> randomByte;
  std::function<void(const std::string&)> log;
  std::string webHost;
  sync::Outbox* outbox = nullptr;
  std::function<int64_t()> nowMs = [] { return int64_t{0}; };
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
  // The row last given or taken for this id; null when none.
  const nlohmann::ordered_json* row(const std::string& id) const;
  void forget(const std::string& id) { rows_.erase(id); }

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

// What a send of a member's kept changes took into the list: rows as stored
// (with the member's changes merged on), rows gone, or the edit right gone.
struct SharedRowsAnswer {
  std::string listId;
  std::vector<nlohmann::ordered_json> rows;
  std::vector<std::string> gone;
  bool readOnly = false;
};

class SharedRowsTaken : public ChangeNotifier {
 public:
  const SharedRowsAnswer& last() const { return last_; }
  void announce(SharedRowsAnswer answer) {
    last_ = std::move(answer);
    notifyListeners();
  }

 private:
  SharedRowsAnswer last_;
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
  // the root and the tasks pane), with the changes still kept for them laid
  // over. Any failure gives the empty list.
  platform::Task<std::vector<models::SharedTaskEntry>> getSharedTasksForDuePage(
      std::vector<models::SharedListMeta> lists);
  // Any failure gives none.
  platform::Task<TodoNodePtr> getSharedListTree(std::string listId, std::string ownerId);
  // ---- a member's changes, kept in the outbox until the backend answers ----
  // Keeps the rows of list that differ from what was last kept or fetched
  // (the list's own row included), with the base each was changed from, in
  // this turn. False when nothing changed. Throws when nobody is signed in
  // or the outbox cannot keep them.
  bool keepChanges(const TodoNode& list, const std::string& ownerId, const std::string& listTitle);
  // A tree just fetched becomes the baseline, and the changes still kept
  // for it are laid over it, so the page shows what the member did.
  void takeFetched(TodoNode& list, const std::string& ownerId);
  // The signed-in member's changes of the list not sent yet.
  std::size_t unsentCount(const std::string& listId) const;
  // Forgets them: the member lost the right and has been told.
  void dropKept(const std::string& listId);
  // The outbox's handler: pushes the kept rows; a row the backend skipped
  // as stale is merged with the stored one and pushed again, any other skip
  // is told. Network failures and server faults are a Retry.
  platform::Task<sync::SendResult> sendKept(sync::OutboxEntry entry);
  SharedRowsTaken& rowsTaken() { return rowsTaken_; }
  // The baseline of a list, made on first need; one per list, so a page
  // opened again compares with what the last one kept.
  std::shared_ptr<SharedListBaseline> baselineOf(const std::string& listId);
  // A shared task of the tasks pane, changed in place (done, title,
  // favourite, details, due): its row is kept in the outbox with the row it
  // was read as, in this turn, and goes the list's way. False when nothing
  // changed. Throws when nobody is signed in, the task was never read or
  // the outbox cannot keep it.
  bool keepTaskChange(const models::SharedTaskEntry& entry);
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
  void takeAnswer(const sync::OutboxEntry& entry, SharedRowsAnswer& answer);
  // Ids of rows a later kept change of the same list still carries.
  std::set<std::string> waitingRows(const sync::OutboxEntry& entry) const;
  // The refused changes as the stored rows they were made from (a row the
  // member added goes), for the page to show again and as the baseline; rows
  // a later kept change carries stay as they are.
  void revertRefused(const sync::OutboxEntry& entry, const std::vector<SharedRowChange>& refused,
                     SharedRowsAnswer& answer);
  void layKeptOver(std::vector<models::SharedTaskEntry>& entries);
  // One outbox entry of the list's changed rows, under the user's account.
  void keep(const SharingUser& user, const SharedRowsPayload& payload, int64_t madeAtMs);

  SharingBackend& backend_;
  SharingContext context_;
  std::map<std::string, std::shared_ptr<SharedListBaseline>> baselines_;
  // The tasks pane's shared tasks as last read or kept, by owner and id
  // (rows are the owner's: two accounts may hold the same ids).
  std::map<std::string, nlohmann::ordered_json> taskBases_;
  SharedListsRead listsRead_;
  SharedRowsTaken rowsTaken_;
};

}  // namespace tamlo::sharing
