/*
 * Implements the sharing service over a SharingBackend. It covers the owner's side of a shared
 * list (the config, members, invitations and link token), the member's reads of lists shared with
 * them, and the member's changes to those lists. Several reads log their failures and return an
 * empty answer, while writes throw. A member's edits are compared against a per-list
 * SharedListBaseline or a per-task base in taskBases_, and the differences are kept in the outbox
 * as SharedRowsPayload entries. sendKept later pushes them, merges stale rows, and announces the
 * server's rows on rowsTaken_. takeFetched and layKeptOver lay unsent changes over freshly read
 * data and move the bases with them.
 */
#include "sharing/sharing_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "l10n/app_texts.h"
#include "models/task_rows.h"
#include "platform/backend/rest_error.h"
#include "platform/display_text.h"

namespace tamlo::sharing {
namespace {

namespace task_rows = models::rows;

// A read that fails hands on an empty answer; the log keeps why.
void tellReadFailed(const SharingContext& context, std::string_view what, const std::exception& e) {
  if (context.log) context.log("[SharingService] " + std::string(what) + " not read: " + e.what());
}

constexpr std::string_view kTokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 4 × 62: bytes from here on would favour the first eight characters.
constexpr unsigned kTokenByteLimit = 248;

std::string lowerTrimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string out(text.substr(first, last - first + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The fallback is returned when the key is missing or its value is not a string, and also when the
// row is not an object at all. So a numeric or null column reads as the fallback, not as its text.
std::string textOr(const nlohmann::json& row, const char* key, std::string fallback) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Zero rows and several rows both throw, with the count in the message, for example "expected one
// row, got 2".
nlohmann::json oneRow(const Rows& rows) {
  if (rows.size() != 1) throw std::runtime_error("expected one row, got " + std::to_string(rows.size()));
  return rows.front();
}

// Keys taskBases_ by owner and task, because two owners may use the same task id. Owner "u1" and
// task "t9" give "u1/t9".
std::string taskKey(const std::string& ownerId, const std::string& taskId) {
  return ownerId + "/" + taskId;
}

// Builds the wire row a shared task is compared and pushed as. Bases and changed rows are both
// made here, so an untouched task produces a row equal to its base.
nlohmann::ordered_json taskRowForPush(const TodoNode& task, const std::string& parentId, int64_t sortOrder,
                                      const std::string& ownerId) {
  return task_rows::toWire(task_rows::sharedPushRow(task, parentId, sortOrder, ownerId));
}

// Any status outside 200 to 299 throws; for example, 404 gives "send-invitation-email answered
// 404".
void requireSuccess(int status, const std::string& what) {
  if (status < 200 || status > 299) throw std::runtime_error(what + " answered " + std::to_string(status));
}

}  // namespace

// Draws bytes until kLinkTokenLength characters are made. A byte below 248 picks kTokenAlphabet[b
// % 62], so 70 picks index 8. A byte of 248 or more is discarded and another is drawn, so every
// character has the same odds and the number of draws varies.
std::string makeLinkToken(const std::function<std::uint8_t()>& randomByte) {
  std::string token;
  token.reserve(kLinkTokenLength);
  while (token.size() < kLinkTokenLength) {
    const unsigned b = randomByte();
    if (b < kTokenByteLimit) token += kTokenAlphabet[b % kTokenAlphabet.size()];
  }
  return token;
}

// Takes one byte per call from OpenSSL's RAND_bytes. If the generator fails, this throws instead
// of returning a fixed byte.
std::uint8_t secureRandomByte() {
  unsigned char b = 0;
  if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("no random bytes");
  return b;
}

TodoNodePtr nodeFromSharedRow(const nlohmann::json& row) {
  return task_rows::sharedNodeFromRow(task_rows::readTodoRow(row));
}

// Builds the list's tree from flat rows in two passes. The first pass makes one node per id and
// files each row under its parent id together with its sort order. The second pass walks
// breadth-first from the list node and attaches children sorted by sort order; the sort is stable,
// so equal orders keep row order. Rows that cannot be reached from the list, such as orphans or a
// closed loop of parents, are left out. A missing list row gives nullptr.
TodoNodePtr buildSharedTree(const Rows& rows, const std::string& listId) {
  std::unordered_map<std::string, TodoNodePtr> nodes;
  std::unordered_map<std::string, std::vector<std::pair<int64_t, TodoNodePtr>>> childrenOf;
  for (const auto& wire : rows) {
    const task_rows::TodoRow row = task_rows::readTodoRow(wire);
    TodoNodePtr node = task_rows::sharedNodeFromRow(row);
    if (!nodes.emplace(node->id, node).second) continue;  // the first row of an id counts
    const std::string parent = row.parentId.valueOr("");
    // The list row is the root and is never filed as a child. A row naming itself as its parent is
    // not filed, since it would loop.
    if (node->id == listId || parent.empty() || parent == node->id) continue;
    childrenOf[parent].emplace_back(row.sortOrderOrZero(), node);
  }
  const auto root = nodes.find(listId);
  if (root == nodes.end()) return nullptr;
  // Starts with the list id and records every attached id, so no node is attached twice.
  std::unordered_set<std::string> placed{listId};
  std::deque<TodoNodePtr> queue{root->second};
  while (!queue.empty()) {
    TodoNodePtr parent = queue.front();
    queue.pop_front();
    auto kids = childrenOf.find(parent->id);
    if (kids == childrenOf.end()) continue;
    // Sorting happens when the parent is taken from the queue, so each child list is sorted once,
    // just before it is attached.
    std::stable_sort(kids->second.begin(), kids->second.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, child] : kids->second) {
      if (!placed.insert(child->id).second) continue;
      parent->children.push_back(child);
      queue.push_back(child);
    }
  }
  return root->second;
}

// Walks the tree depth-first, parents before children, using an explicit stack instead of
// recursion. Each child's row carries its parent's id and its index among its siblings as the sort
// order. With children a and b of the list, and c under a, the rows come out as a(0), c(0), b(1).
// The list node itself gives no row here; listRowForPush makes it.
std::vector<nlohmann::ordered_json> flattenForPush(const TodoNode& list, const std::string& ownerId) {
  std::vector<nlohmann::ordered_json> rows;
  struct Step {
    const TodoNode* parent;
    std::size_t index;
  };
  std::vector<Step> stack{{&list, 0}};
  while (!stack.empty()) {
    // top is a reference into the stack and is used only before push_back, which may reallocate
    // the stack and leave the reference dangling.
    Step& top = stack.back();
    if (top.index >= top.parent->children.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t index = top.index++;
    const TodoNode& child = *top.parent->children[index];
    rows.push_back(task_rows::toWire(
        task_rows::sharedPushRow(child, top.parent->id, static_cast<int64_t>(index), ownerId)));
    stack.push_back({&child, 0});
  }
  return rows;
}

nlohmann::ordered_json listRowForPush(const TodoNode& list) {
  return task_rows::toWire(task_rows::sharedListRow(list));
}

// Replaces every stored row with the list row and the task rows of this tree, keyed by id, so the
// next keepChanges compares against exactly this tree.
void SharedListBaseline::reset(const TodoNode& list, const std::string& ownerId) {
  rows_.clear();
  take(listRowForPush(list));
  for (auto& row : flattenForPush(list, ownerId)) take(row);
}

bool SharedListBaseline::stored(const nlohmann::ordered_json& row) const {
  const auto it = rows_.find(row.value("id", std::string()));
  return it != rows_.end() && it->second == row;
}

// Rows without an id are all stored under the empty key, and each one replaces the one before.
void SharedListBaseline::take(const nlohmann::ordered_json& row) {
  rows_[row.value("id", std::string())] = row;
}

const nlohmann::ordered_json* SharedListBaseline::row(const std::string& id) const {
  const auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : &it->second;
}

SharingService::SharingService(SharingBackend& backend, SharingContext context)
    : backend_(backend), context_(std::move(context)) {}

// Creates an empty baseline the first time a list id is asked for. Ownership is shared, so a
// caller holding the pointer keeps the baseline alive.
std::shared_ptr<SharedListBaseline> SharingService::baselineOf(const std::string& listId) {
  auto& baseline = baselines_[listId];
  if (!baseline) baseline = std::make_shared<SharedListBaseline>();
  return baseline;
}

// A context without a currentUser hook counts as signed out, and being signed out throws.
SharingUser SharingService::requireUser() const {
  auto user = context_.currentUser ? context_.currentUser() : std::nullopt;
  if (!user) throw std::runtime_error("not signed in");
  return *user;
}

// Members come newest first by created_at. A failed read throws here, unlike the logged reads
// further down.
platform::Task<std::vector<models::SharedListMember>> SharingService::membersOf(std::string configId) {
  const RowMatch match{.equal = {{"shared_list_id", configId}}};
  const RowOrder newestFirst{"created_at", true, false};
  Rows rows = co_await backend_.select("shared_list_members", "*", match, newestFirst);
  std::vector<models::SharedListMember> members;
  for (const auto& row : rows) members.push_back(models::SharedListMember::fromMap(row));
  co_return members;
}

// Reads the signed-in owner's config for the list. No config gives nullopt, and more than one
// throws through oneRow. A found config is returned with its members, read in a second query.
platform::Task<std::optional<models::SharedListConfig>> SharingService::getConfig(std::string listId) {
  const SharingUser user = requireUser();
  const RowMatch match{.equal = {{"owner_id", user.id}, {"list_id", listId}}};
  Rows rows = co_await backend_.select("shared_lists", "*", match);
  if (rows.empty()) co_return std::nullopt;
  const nlohmann::json row = oneRow(rows);
  auto members = co_await membersOf(textOr(row, "id", ""));
  co_return models::SharedListConfig::fromMap(row, std::move(members));
}

// A config is inserted only when getConfig found none. A newly made config is built from the
// inserted row alone, with no member read.
platform::Task<models::SharedListConfig> SharingService::getOrCreate(std::string listId) {
  if (auto existing = co_await getConfig(listId)) co_return *existing;
  nlohmann::ordered_json row;
  row["list_id"] = listId;
  row["owner_id"] = requireUser().id;
  nlohmann::json made = co_await backend_.insertOne("shared_lists", std::move(row));
  co_return models::SharedListConfig::fromMap(made);
}

platform::Task<void> SharingService::mailInvitation(std::string membershipId) {
  nlohmann::ordered_json body;
  body["memberId"] = membershipId;
  requireSuccess(co_await backend_.invoke("send-invitation-email", std::move(body)), "send-invitation-email");
}

// The address is trimmed and lowercased before it is stored, which matches how getSharedWithMe
// looks rows up by address. The permission columns are merged into the row. Only the insert can
// throw here. A row returned without an id skips the mail, and mailSent is set only after the mail
// call returns.
platform::Task<InviteOutcome> SharingService::inviteMember(std::string configId, std::string ownerId,
                                                           std::string email,
                                                           models::SharePermissions permissions) {
  nlohmann::ordered_json row;
  row["shared_list_id"] = configId;
  row["owner_id"] = ownerId;
  row["invited_email"] = lowerTrimmed(email);
  row["status"] = "pending";
  row.update(permissions.toMap());
  nlohmann::json made = co_await backend_.insertOne("shared_list_members", std::move(row));
  InviteOutcome outcome{models::SharedListMember::fromMap(made)};
  const std::string id = textOr(made, "id", "");
  if (id.empty()) co_return outcome;
  try {
    co_await mailInvitation(id);
    outcome.mailSent = true;
  } catch (const std::exception& e) {
    // The invitation stands; the owner can send the mail again.
    if (context_.log) context_.log(std::string("[SharingService] invitation email failed: ") + e.what());
  }
  co_return outcome;
}

platform::Task<void> SharingService::resendInvitation(std::string membershipId) {
  co_await mailInvitation(std::move(membershipId));
}

// Collects the address of every accepted member of the owner's lists. Each address appears once,
// sorted by the std::set, and empty addresses are dropped.
platform::Task<std::vector<std::string>> SharingService::getPreviousInvitees() {
  const SharingUser user = requireUser();
  const RowMatch match{.equal = {{"owner_id", user.id}, {"status", "accepted"}}};
  Rows rows = co_await backend_.select("shared_list_members", "invited_email", match);
  std::set<std::string> distinct;
  for (const auto& row : rows) distinct.insert(textOr(row, "invited_email", ""));
  distinct.erase("");
  co_return std::vector<std::string>(distinct.begin(), distinct.end());
}

// The owner_id term limits the change to rows the signed-in user owns. An unknown or foreign id
// changes nothing and is not reported.
platform::Task<void> SharingService::updatePermissions(std::string membershipId,
                                                       models::SharePermissions permissions) {
  const SharingUser user = requireUser();
  const RowMatch match{.equal = {{"id", membershipId}, {"owner_id", user.id}}};
  co_await backend_.update("shared_list_members", match, permissions.toMap());
}

// As with updatePermissions, a row of another owner is not matched, and removing nothing does not
// throw.
platform::Task<void> SharingService::removeMember(std::string membershipId) {
  const SharingUser user = requireUser();
  const RowMatch match{.equal = {{"id", membershipId}, {"owner_id", user.id}}};
  co_await backend_.remove("shared_list_members", match);
}

// The match is on member_id rather than owner_id, so only the member's own row is marked left.
platform::Task<void> SharingService::leaveSharedList(std::string membershipId) {
  const SharingUser user = requireUser();
  nlohmann::ordered_json values;
  values["status"] = "left";
  const RowMatch match{.equal = {{"id", membershipId}, {"member_id", user.id}}};
  Rows changed = co_await backend_.update("shared_list_members", match, std::move(values));
  // A refused or unknown row changes nothing and must not read as done.
  if (changed.empty()) throw std::runtime_error("the shared list was not left");
}

// The result is the one updated row. A config the user does not own updates nothing, and oneRow
// then throws.
platform::Task<nlohmann::json> SharingService::updateOwnConfig(std::string configId,
                                                               nlohmann::ordered_json values) {
  const SharingUser user = requireUser();
  const RowMatch match{.equal = {{"id", configId}, {"owner_id", user.id}}};
  Rows rows = co_await backend_.update("shared_lists", match, std::move(values));
  co_return oneRow(rows);
}

// The token is made locally and is returned only after the update has succeeded. The stored token
// is replaced by it.
platform::Task<std::string> SharingService::rotateToken(std::string configId) {
  std::string token = makeLinkToken(context_.randomByte);
  nlohmann::ordered_json values;
  values["link_token"] = token;
  co_await updateOwnConfig(std::move(configId), std::move(values));
  co_return token;
}

// Tokens from makeLinkToken contain only letters and digits, so they need no escaping in the path.
std::string SharingService::buildShareUrl(const std::string& token) const {
  return "https://" + context_.webHost + "/tamlo/web/" + token;
}

// Turning the link on keeps an existing token and makes a new one only when the stored token is
// empty or missing, so re-enabling brings back the old link. Turning it off leaves the token
// stored. The config and its members are then read back, so the caller gets the stored state.
platform::Task<models::SharedListConfig> SharingService::setLinkEnabled(std::string configId, bool enabled,
                                                                        bool withDetails) {
  nlohmann::ordered_json values;
  values["link_enabled"] = enabled;
  if (enabled) {
    const RowMatch match{.equal = {{"id", configId}}};
    Rows current = co_await backend_.select("shared_lists", "link_token", match);
    const std::string token = textOr(oneRow(current), "link_token", "");
    values["link_token"] = token.empty() ? makeLinkToken(context_.randomByte) : token;
  }
  values["link_with_details"] = withDetails;
  nlohmann::json row = co_await updateOwnConfig(configId, std::move(values));
  auto members = co_await membersOf(configId);
  co_return models::SharedListConfig::fromMap(row, std::move(members));
}

platform::Task<void> SharingService::setLinkWithDetails(std::string configId, bool withDetails) {
  nlohmann::ordered_json values;
  values["link_with_details"] = withDetails;
  co_await updateOwnConfig(std::move(configId), std::move(values));
}

// Any failure, including being signed out, gives an empty set and logs the reason, so an empty set
// may mean either that nothing is shared or that nothing was read.
platform::Task<std::set<std::string>> SharingService::getMySharedListIds() {
  std::set<std::string> ids;
  try {
    const SharingUser user = requireUser();
    const RowMatch match{.equal = {{"owner_id", user.id}}};
    Rows rows = co_await backend_.select("shared_lists", "list_id", match);
    for (const auto& row : rows) ids.insert(textOr(row, "list_id", ""));
    ids.erase("");
  } catch (const std::exception& e) {
    tellReadFailed(context_, "own shared lists", e);
    ids.clear();
  }
  co_return ids;
}

// Finds accepted memberships either by member id or by the user's lowercased address. Rows that
// matched only by address, and so have no member_id yet, are then claimed for the user in one
// update. The returned rows are the ones read before the claim, so their member_id may still be
// empty. A failed claim throws out of the whole read.
platform::Task<Rows> SharingService::getSharedWithMe() {
  const SharingUser user = requireUser();
  RowMatch match{.equal = {{"status", "accepted"}},
                 .anyOf = {{"member_id", user.id}, {"invited_email", lowerTrimmed(user.email)}}};
  const RowOrder newestFirst{"created_at", true, false};
  Rows rows =
      co_await backend_.select("shared_list_members", "*,shared_lists(list_id,owner_id)", match, newestFirst);
  std::vector<std::string> unclaimed;
  for (const auto& row : rows) {
    if (textOr(row, "member_id", "").empty()) unclaimed.push_back(textOr(row, "id", ""));
  }
  if (!unclaimed.empty()) {
    nlohmann::ordered_json values;
    values["member_id"] = user.id;
    values["status"] = "accepted";
    const RowMatch claim{.among = {{"id", unclaimed}}};
    co_await backend_.update("shared_list_members", claim, std::move(values));
  }
  co_return rows;
}

// Returns empty without further reads when nothing is shared, but still announces on listsRead_,
// so listeners see the empty state.
platform::Task<std::vector<models::SharedListMeta>> SharingService::getSharedWithMeDetails() {
  Rows rows = co_await getSharedWithMe();
  std::vector<models::SharedListMeta> metas;
  if (rows.empty()) {
    listsRead_.announce(metas);
    co_return metas;
  }
  std::set<std::string> owners, lists;
  for (const auto& row : rows) {
    // The embedded shared_lists object carries the list id and owner id; a row without that object
    // reads as empty ids.
    const nlohmann::json config = row.value("shared_lists", nlohmann::json::object());
    owners.insert(textOr(config, "owner_id", ""));
    lists.insert(textOr(config, "list_id", ""));
  }
  const std::vector<std::string> ownerIds(owners.begin(), owners.end());
  // Members may not read the owner's profile row, only this much of it.
  const nlohmann::json ownerRows =
      co_await backend_.rpc("get_shared_list_owners", nlohmann::ordered_json::object());
  // All titles come from one query: ids among the shared list ids and owners among the owner ids,
  // with deleted rows excluded.
  const RowMatch ofLists{
      .equal = {{std::string(task_rows::col::isDeleted), false}},
      .among = {{std::string(task_rows::col::id), std::vector<std::string>(lists.begin(), lists.end())},
                {std::string(task_rows::col::userId), ownerIds}}};
  const std::string columns = std::string(task_rows::col::id) + "," + std::string(task_rows::col::userId) +
                              "," + std::string(task_rows::col::text) + "," +
                              std::string(task_rows::col::themeIndex);
  Rows titles = co_await backend_.select(std::string(task_rows::table::todos), columns, ofLists);
  std::map<std::string, std::string> emailOf;
  // A non-array answer leaves every owner without an address.
  if (ownerRows.is_array())
    for (const auto& p : ownerRows) emailOf[textOr(p, "id", "")] = textOr(p, "email", "");
  // Keyed by owner and id: another account may hold a row with the same id.
  std::map<std::pair<std::string, std::string>, task_rows::TodoRow> listRow;
  for (const auto& t : titles) {
    task_rows::TodoRow row = task_rows::readTodoRow(t);
    listRow[{row.userId.valueOr(""), row.id.valueOr("")}] = std::move(row);
  }
  for (const auto& row : rows) {
    const nlohmann::json config = row.value("shared_lists", nlohmann::json::object());
    models::SharedListMeta meta;
    meta.id = textOr(row, "id", "");
    meta.listId = textOr(config, "list_id", "");
    meta.ownerId = textOr(config, "owner_id", "");
    const auto email = emailOf.find(meta.ownerId);
    // An owner without a readable address is named by nobody's id.
    meta.ownerEmail = email == emailOf.end() ? std::string() : email->second;
    const auto list = listRow.find({meta.ownerId, meta.listId});
    // A list whose row was not read is titled by its id and gets theme 0. A row whose text is
    // missing also falls back to the id.
    meta.listTitle = list == listRow.end() ? meta.listId : list->second.text.valueOr(meta.listId);
    meta.themeIndex = list == listRow.end() ? 0 : list->second.themeIndex.valueOr(0);
    meta.permissions = models::SharePermissions::fromMap(row);
    metas.push_back(std::move(meta));
  }
  listsRead_.announce(metas);
  co_return metas;
}

// Reads only lists the user may edit, with one query per list. Each query fetches the list's
// direct children that are not lists and not deleted, highest sort order first and nulls last.
// Each task's wire row goes into taskBases_ as the base that keepTaskChange later compares
// against. One failing list empties the whole answer, but the bases stored before the failure
// stay.
platform::Task<std::vector<models::SharedTaskEntry>> SharingService::getSharedTasksForDuePage(
    std::vector<models::SharedListMeta> lists) {
  std::vector<models::SharedTaskEntry> entries;
  try {
    for (const auto& meta : lists) {
      if (!meta.permissions.canEdit) continue;
      const RowMatch directTasks{.equal = {{std::string(task_rows::col::userId), meta.ownerId},
                                           {std::string(task_rows::col::parentId), meta.listId},
                                           {std::string(task_rows::col::isList), false},
                                           {std::string(task_rows::col::isDeleted), false}}};
      const RowOrder lastFirst{std::string(task_rows::col::sortOrder), true, true};
      Rows rows = co_await backend_.select(std::string(task_rows::table::todos), "*", directTasks, lastFirst);
      for (const auto& row : rows) {
        const task_rows::TodoRow read = task_rows::readTodoRow(row);
        TodoNodePtr node = task_rows::sharedNodeFromRow(read);
        taskBases_[taskKey(meta.ownerId, node->id)] =
            taskRowForPush(*node, meta.listId, read.sortOrderOrZero(), meta.ownerId);
        entries.push_back({std::move(node), meta});
      }
    }
  } catch (const std::exception& e) {
    tellReadFailed(context_, "shared tasks", e);
    entries.clear();
  }
  layKeptOver(entries);
  co_return entries;
}

// Changes kept and not sent yet show over what was read, and are the base
// of the next change, as on a list's page.
void SharingService::layKeptOver(std::vector<models::SharedTaskEntry>& entries) {
  // Nothing is laid over when the user is signed out, when there is no outbox, or when no entries
  // were read.
  const auto user = context_.currentUser ? context_.currentUser() : std::nullopt;
  if (!user || !context_.outbox || entries.empty()) return;
  for (const auto& kept : context_.outbox->pending(user->id, kSharedRowsKind)) {
    const auto payload = SharedRowsPayload::parse(kept.payload);
    // A payload that cannot be parsed is skipped.
    if (!payload) continue;
    for (const auto& change : payload->rows) {
      const std::string id = change.row.value("id", std::string());
      for (auto& entry : entries) {
        if (entry.taskNode->id != id || entry.listMeta.ownerId != payload->ownerId ||
            entry.listMeta.listId != payload->listId)
          continue;
        // takeRowIntoTree works on a tree, so the entry's node is wrapped in a temporary parent.
        // When the kept row applies, it becomes the task's base, and the next change is compared
        // against it.
        TodoNode holder(payload->listId, "", true);
        holder.children = {entry.taskNode};
        if (takeRowIntoTree(holder, change.row)) taskBases_[taskKey(payload->ownerId, id)] = change.row;
      }
    }
  }
}

// Throws when signed out, when there is no outbox, when the entry has no node, or for a task
// getSharedTasksForDuePage never read.
bool SharingService::keepTaskChange(const models::SharedTaskEntry& entry) {
  const SharingUser user = requireUser();
  if (!context_.outbox) throw std::logic_error("shared changes without an outbox");
  if (!entry.taskNode) throw std::invalid_argument("a shared change without a task");
  const auto& meta = entry.listMeta;
  const auto base = taskBases_.find(taskKey(meta.ownerId, entry.taskNode->id));
  if (base == taskBases_.end()) throw std::runtime_error("the shared task was never read");
  // Its place stays as read: the pane never moves a shared task.
  auto row = taskRowForPush(*entry.taskNode, base->second.value("parent_id", meta.listId),
                            base->second.value("sort_order", int64_t{0}), meta.ownerId);
  // An equal row means the edit touched nothing the wire row carries, so nothing is kept and false
  // is returned.
  if (row == base->second) return false;
  const int64_t now = context_.nowMs();
  // The base travels with the change, so the server can answer "stale" when its stored row has
  // moved on.
  SharedRowsPayload payload{meta.listId, meta.ownerId, meta.listTitle, {{row, base->second, now}}};
  keep(user, payload, now);
  // The new row becomes the base, so a second edit is compared against the first rather than
  // against the read.
  base->second = std::move(row);
  return true;
}

// A failed call, a non-array answer or an empty answer each give nullptr. The flat rows are put
// together by buildSharedTree.
platform::Task<TodoNodePtr> SharingService::getSharedListTree(std::string listId, std::string ownerId) {
  try {
    nlohmann::ordered_json args;
    args["p_list_id"] = listId;
    args["p_owner_id"] = ownerId;
    nlohmann::json answer = co_await backend_.rpc("get_shared_list_tree", std::move(args));
    if (!answer.is_array() || answer.empty()) co_return nullptr;
    co_return buildSharedTree(Rows(answer.begin(), answer.end()), listId);
  } catch (const std::exception& e) {
    tellReadFailed(context_, "shared list tree", e);
    co_return nullptr;
  }
}

// Needs no user. A null answer means no list for that token and gives nullopt. Any other non-array
// answer throws, and so does a failed call.
platform::Task<std::optional<Rows>> SharingService::getPublicList(std::string token) {
  nlohmann::ordered_json args;
  args["p_token"] = token;
  nlohmann::json answer = co_await backend_.rpc("get_shared_list_by_token", std::move(args));
  if (answer.is_null()) co_return std::nullopt;
  if (!answer.is_array()) throw std::runtime_error("the shared list answer is not a list of rows");
  co_return Rows(answer.begin(), answer.end());
}

platform::Task<std::vector<models::SharedListMeta>> SharingService::getPendingInvitations() {
  std::vector<models::SharedListMeta> invitations;
  try {
    // When signed out, the answer is empty and no call is made.
    if (!context_.currentUser || !context_.currentUser()) co_return invitations;
    nlohmann::json answer =
        co_await backend_.rpc("get_pending_shared_invitations", nlohmann::ordered_json::object());
    if (!answer.is_array()) co_return invitations;
    for (const auto& row : answer) {
      models::SharedListMeta meta;
      meta.id = textOr(row, "id", "");
      // Rows without an id are skipped.
      if (meta.id.empty()) continue;
      meta.listId = textOr(row, "list_id", "");
      meta.ownerId = textOr(row, "owner_id", "");
      meta.ownerEmail = textOr(row, "owner_email", "");
      meta.listTitle = textOr(row, "list_title", "");
      meta.permissions = models::SharePermissions::fromMap(row);
      invitations.push_back(std::move(meta));
    }
  } catch (const std::exception& e) {
    tellReadFailed(context_, "pending invitations", e);
    invitations.clear();
  }
  co_return invitations;
}

// Only rows still pending match, so a second answer to the same invitation changes nothing and
// throws. Accepting and declining both record the user's id on the row.
platform::Task<void> SharingService::respondToInvitation(std::string membershipId, bool accept) {
  const SharingUser user = requireUser();
  nlohmann::ordered_json values;
  values["member_id"] = user.id;
  values["status"] = accept ? "accepted" : "declined";
  const RowMatch match{.equal = {{"id", membershipId}, {"status", "pending"}}};
  Rows changed = co_await backend_.update("shared_list_members", match, std::move(values));
  if (changed.empty()) throw std::runtime_error("the invitation was not answered");
}

// ---- a member's kept changes -------------------------------------------------

bool SharingService::keepChanges(const TodoNode& list, const std::string& ownerId,
                                 const std::string& listTitle) {
  // Compares the list row and every task row, in flattenForPush order, against the list's
  // baseline. Rows equal to the stored one are skipped, and a row with nothing stored goes with no
  // base, as a new task. All changes go into one outbox entry. Only after keep does the baseline
  // take them, so a throw before that leaves the baseline as it was. False means nothing differed.
  const SharingUser user = requireUser();
  if (!context_.outbox) throw std::logic_error("shared changes without an outbox");
  auto baseline = baselineOf(list.id);
  const int64_t now = context_.nowMs();
  SharedRowsPayload payload{list.id, ownerId, listTitle, {}};
  const auto consider = [&](nlohmann::ordered_json row) {
    const nlohmann::ordered_json* before = baseline->row(row.value("id", std::string()));
    if (before && *before == row) return;
    payload.rows.push_back({std::move(row), before ? std::optional(*before) : std::nullopt, now});
  };
  consider(listRowForPush(list));
  for (auto& row : flattenForPush(list, ownerId)) consider(std::move(row));
  if (payload.rows.empty()) return false;
  keep(user, payload, now);
  for (const auto& change : payload.rows) baseline->take(change.row);
  return true;
}

// Makes one outbox entry per call, keyed by the list id and tagged kSharedRowsKind. That key and
// tag are how takeFetched, unsentCount, dropKept and waitingRows find a list's entries.
void SharingService::keep(const SharingUser& user, const SharedRowsPayload& payload, int64_t madeAtMs) {
  sync::OutboxEntry entry;
  entry.account = user.id;
  entry.kind = kSharedRowsKind;
  entry.key = payload.listId;
  entry.payload = payload.toJson();
  entry.madeAtMs = madeAtMs;
  context_.outbox->add(entry);
}

// Resets the baseline to the freshly fetched tree, then replays this owner's unsent kept changes
// for the list onto it. Each change is tried first as an update in place and otherwise as an
// addition. Every row that applies is taken into the baseline, so a later keepChanges does not
// keep it again. Rows that fit nowhere are left out of both the tree and the baseline.
void SharingService::takeFetched(TodoNode& list, const std::string& ownerId) {
  auto baseline = baselineOf(list.id);
  baseline->reset(list, ownerId);
  const auto user = context_.currentUser ? context_.currentUser() : std::nullopt;
  if (!user || !context_.outbox) return;
  for (const auto& entry : context_.outbox->pending(user->id, kSharedRowsKind)) {
    if (entry.key != list.id) continue;
    const auto payload = SharedRowsPayload::parse(entry.payload);
    if (!payload || payload->ownerId != ownerId) continue;
    for (const auto& change : payload->rows) {
      // Rows come parents first, so a task added under a new one finds it.
      if (takeRowIntoTree(list, change.row) || addRowToTree(list, change.row)) baseline->take(change.row);
    }
  }
}

// Counts outbox entries, not rows: three kept edits of a list give 3, however many rows each
// carries. Signed out or without an outbox, the count is 0.
std::size_t SharingService::unsentCount(const std::string& listId) const {
  const auto user = context_.currentUser ? context_.currentUser() : std::nullopt;
  if (!user || !context_.outbox) return 0;
  std::size_t n = 0;
  for (const auto& entry : context_.outbox->pending(user->id, kSharedRowsKind)) n += entry.key == listId;
  return n;
}

// Removes every pending shared-rows entry of the user for that list; entries for other lists stay.
void SharingService::dropKept(const std::string& listId) {
  const auto user = context_.currentUser ? context_.currentUser() : std::nullopt;
  if (!user || !context_.outbox) return;
  for (const auto& entry : context_.outbox->pending(user->id, kSharedRowsKind))
    if (entry.key == listId) context_.outbox->remove(entry.id);
}

namespace {

using sync::SendOutcome;
using sync::SendResult;

// A refusal no retry passes, told apart from faults of the network or the
// server, which keep the change.
std::optional<SendResult> refusalOf(const std::exception_ptr& error, const std::string& listTitle) {
  // Sorts a push failure into retry or refusal. Statuses 0, 401, 408, 429, any status of 500 or
  // above, and any exception that is not a RestError give nullopt, which means retry. Code 42501
  // or status 403 becomes the read-only refusal. Every other REST status is a refusal that names
  // the list.
  try {
    std::rethrow_exception(error);
  } catch (const platform::backend::RestError& e) {
    if (e.status() == 0 || e.status() == 401 || e.status() == 408 || e.status() == 429 || e.status() >= 500)
      return std::nullopt;
    if (e.code() == "42501" || e.status() == 403)
      return SendResult{SendOutcome::Refused, ui::texts().sharedListNowReadOnly()};
    return SendResult{SendOutcome::Refused,
                      ui::texts().sharedListChangesNotSaved(isolatedOutsideText(listTitle))};
  } catch (...) {
    return std::nullopt;
  }
}

// Gives the row's text, or an empty string when the text is missing or not a string. It names a
// task in the messages sendKept returns.
std::string titleOf(const nlohmann::ordered_json& row) {
  return row.value("text", nlohmann::ordered_json()).is_string() ? row["text"].get<std::string>()
                                                                 : std::string();
}

}  // namespace

// Sends one kept outbox entry through push_shared_list_rows and decides its outcome. Rows go in
// chunks of kPushChunkRows, each with its base and change time, and the server may answer that
// some of them were skipped. A stale skip that comes with the stored row is merged and may go
// again in the next round. Any other skip counts as not saved. A failed call either retries the
// whole entry or refuses it.
platform::Task<SendResult> SharingService::sendKept(sync::OutboxEntry entry) {
  const auto payload = SharedRowsPayload::parse(entry.payload);
  // An unreadable payload can never be sent, so it is refused rather than retried.
  if (!payload) {
    if (context_.log) context_.log("[SharingService] a kept shared change could not be read and was dropped");
    co_return SendResult{SendOutcome::Refused, ui::texts().outboxChangeRefused()};
  }
  // The answer gathers the server's view of every row touched: the rows to show and to take into
  // the baseline, the ids that are gone, and whether the list became read-only.
  SharedRowsAnswer answer{payload->listId, {}, {}, false};
  std::vector<std::string> lost, notSaved;
  std::vector<SharedRowChange> toSend = payload->rows;
  // Four rounds limit how often a row is merged again against an owner who keeps changing it. A
  // row that is still stale in the fourth round remains in toSend after the loop, and the entry is
  // retried.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds && !toSend.empty(); ++round) {
    std::vector<SharedRowChange> again;
    for (std::size_t from = 0; from < toSend.size(); from += kPushChunkRows) {
      const std::size_t to = std::min(toSend.size(), from + kPushChunkRows);
      nlohmann::ordered_json args;
      args["p_list_id"] = payload->listId;
      args["p_owner_id"] = payload->ownerId;
      nlohmann::ordered_json rows = nlohmann::ordered_json::array();
      for (std::size_t i = from; i < to; ++i)
        rows.push_back({{"row", toSend[i].row},
                        {"base", toSend[i].base ? *toSend[i].base : nlohmann::ordered_json()},
                        {"changed_at", toSend[i].changedAtMs}});
      args["p_rows"] = std::move(rows);
      nlohmann::json reply;
      std::exception_ptr failure;
      try {
        reply = co_await backend_.rpc("push_shared_list_rows", std::move(args));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        auto refused = refusalOf(failure, payload->listTitle);
        // A retry sends the whole entry again later, including chunks that already landed.
        if (!refused) co_return SendResult{SendOutcome::Retry, {}};
        // The read-only case is recognised by comparing message texts, so both must come from the
        // same ui::texts() call. On this path the entry's own rows are not reverted; the answer
        // carries readOnly instead.
        if (refused->userMessage == ui::texts().sharedListNowReadOnly()) {
          answer.readOnly = true;
          // Every other kept change of the list meets the same refusal: one word is enough.
          for (const auto& other : context_.outbox->pending(entry.account, kSharedRowsKind))
            if (other.key == entry.key && other.id != entry.id) context_.outbox->remove(other.id);
        } else {
          // What earlier chunks sent landed; the rest leaves the outbox unsaved
          // and must not stay on screen as if it had.
          revertRefused(entry, {toSend.begin() + static_cast<std::ptrdiff_t>(from), toSend.end()}, answer);
        }
        // Both refusal paths announce the answer, so open pages learn of the reverted rows or of
        // the read-only state. takeAnswer is not run on these paths.
        rowsTaken_.announce(std::move(answer));
        co_return *refused;
      }
      const nlohmann::json skipped =
          reply.is_object() ? reply.value("skipped", nlohmann::json::array()) : nlohmann::json::array();
      // Only ids within the current chunk are looked up; a skip naming any other id is ignored.
      for (const auto& skip : skipped) {
        const std::string id = skip.value("id", std::string());
        const auto change =
            std::find_if(toSend.begin() + static_cast<std::ptrdiff_t>(from),
                         toSend.begin() + static_cast<std::ptrdiff_t>(to),
                         [&](const SharedRowChange& c) { return c.row.value("id", "") == id; });
        if (change == toSend.begin() + static_cast<std::ptrdiff_t>(to)) continue;
        const nlohmann::json stored = skip.value("row", nlohmann::json());
        const bool hasStored = stored.is_object();
        // Hands the member's row, its base, the stored row and both change times to mergeStaleRow.
        // The merged row is shown in either case. It goes out again, with the stored row as its
        // new base, only when merged.differs is set. Any lost part names the task in the message
        // for the user.
        if (skip.value("reason", std::string()) == "stale" && hasStored) {
          const auto storedRow = canonicalSharedRow(stored, payload->listId, payload->ownerId);
          MergedRow merged = mergeStaleRow(change->row, change->base, storedRow, change->changedAtMs,
                                           sharedRowStampMs(stored));
          if (!merged.lost.empty()) lost.push_back(titleOf(change->row));
          answer.rows.push_back(merged.row);
          if (merged.differs) again.push_back({merged.row, storedRow, change->changedAtMs});
          continue;
        }
        // A skip for any other reason, or a stale skip without a stored row, is not saved. The
        // stored row replaces the member's row on screen, or, when there is none, the id is
        // reported gone.
        notSaved.push_back(titleOf(change->row));
        if (hasStored) {
          answer.rows.push_back(canonicalSharedRow(stored, payload->listId, payload->ownerId));
        } else {
          answer.gone.push_back(id);
        }
      }
    }
    // The next round sends only the merged rows that differed.
    toSend = std::move(again);
  }
  // The owner kept changing the same rows: what landed stays, the rest goes again later.
  if (!toSend.empty()) co_return SendResult{SendOutcome::Retry, {}};
  // The baseline and the task bases take the server's rows first, and then listeners hear of them.
  takeAnswer(entry, answer);
  rowsTaken_.announce(std::move(answer));
  // Lost parts take precedence over unsaved rows when both occur, and only the first title is
  // named. What did land stays in either case.
  if (!lost.empty())
    co_return SendResult{SendOutcome::Refused,
                         ui::texts().sharedChangeReplaced(isolatedOutsideText(lost.front()))};
  if (!notSaved.empty())
    co_return SendResult{SendOutcome::Refused,
                         ui::texts().sharedChangeNotSaved(isolatedOutsideText(notSaved.front()))};
  co_return SendResult{SendOutcome::Acknowledged, {}};
}

// Collects the ids of rows carried by later kept entries of the same list, where later means a
// larger entry id. Those rows hold newer local edits that this entry's answer must not overwrite.
std::set<std::string> SharingService::waitingRows(const sync::OutboxEntry& entry) const {
  std::set<std::string> waiting;
  for (const auto& later : context_.outbox->pending(entry.account, kSharedRowsKind)) {
    if (later.key != entry.key || later.id <= entry.id) continue;
    if (const auto payload = SharedRowsPayload::parse(later.payload))
      for (const auto& change : payload->rows) waiting.insert(change.row.value("id", std::string()));
  }
  return waiting;
}

// Puts refused rows back to their base, both in the answer and in the baseline. Rows that had no
// base, such as new tasks, are reported gone and forgotten. Rows a later kept entry still carries
// keep their local version.
void SharingService::revertRefused(const sync::OutboxEntry& entry,
                                   const std::vector<SharedRowChange>& refused, SharedRowsAnswer& answer) {
  const std::set<std::string> waiting = waitingRows(entry);
  auto baseline = baselineOf(answer.listId);
  for (const auto& change : refused) {
    const std::string id = change.row.value("id", std::string());
    if (waiting.count(id) > 0) continue;
    if (change.base) {
      answer.rows.push_back(*change.base);
      baseline->take(*change.base);
    } else {
      answer.gone.push_back(id);
      baseline->forget(id);
    }
  }
}

// The baseline takes the stored rows, except where a later kept change of
// the member still waits (that change is merged when it goes).
void SharingService::takeAnswer(const sync::OutboxEntry& entry, SharedRowsAnswer& answer) {
  const std::set<std::string> waiting = waitingRows(entry);
  // Rows still waiting in later entries are dropped from the answer itself, so listeners do not
  // overwrite them on screen either.
  std::erase_if(answer.rows,
                [&](const auto& row) { return waiting.count(row.value("id", std::string())) > 0; });
  auto baseline = baselineOf(answer.listId);
  for (const auto& row : answer.rows) baseline->take(row);
  for (const auto& id : answer.gone) baseline->forget(id);
  // The owner comes from the entry's payload. Each answered row that matches a task read for the
  // tasks pane also becomes that task's base, so keepTaskChange compares against the server's row.
  const auto owner = SharedRowsPayload::parse(entry.payload);
  if (!owner) return;
  for (const auto& row : answer.rows) {
    const auto base = taskBases_.find(taskKey(owner->ownerId, row.value("id", std::string())));
    if (base != taskBases_.end()) base->second = row;
  }
}

}  // namespace tamlo::sharing
