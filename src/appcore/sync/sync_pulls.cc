// The full pull: the user's whole tree rebuilt from the server's rows.
#include <algorithm>

#include "models/sync_time.h"
#include "platform/log.h"
#include "sync/device_service.h"
#include "sync/sync_jobs.h"
#include "sync/sync_tree.h"
#include "teams/team_access.h"

namespace tamlo::sync {

using platform::Task;
using platform::backend::BoundQuery;

// The server's place of a node: its row's parent id and its sort order, or zero without one.
// keepServerOrder compares this place with the rebuilt tree.
ServerPlace placeOfRow(const TodoRow& row) {
  return {row.parentId.get(), row.sortOrderOrZero()};
}

void keepServerOrder(Fingerprints& fps, const ServerPlaces& places, const LiveTree& tree,
                     const TeamService& teams) {
  for (const auto& [id, place] : places) {
    TodoNode* node = tree.find(id);
    TodoNode* parent = tree.parentOf(id);
    auto fp = fps.find(fingerprintKey(table::todos, id));
    // Only a node still under the server's parent is adjusted. A node the tree placed elsewhere,
    // or one with no node, parent or fingerprint, keeps the tree's fingerprint.
    if (!node || !parent || fp == fps.end() || place.parentId != parent->id) continue;
    fp->second = nodeRowFingerprint(*node, parent->id, place.sortOrder, teams);
  }
}

namespace {

// A one-shot job: run() reads, builds and stores in that order, and the members fill up along the
// way.
class FullPull {
 public:
  FullPull(Context c, std::string userId, std::string deviceId)
      : c_(std::move(c)),
        userId_(std::move(userId)),
        deviceId_(std::move(deviceId)),
        teams_(c_->teams.teamIds()) {}

  Task<TodoNodePtr> run() {
    co_await readTodosAndTrash();
    noteServerState();
    TodoNodePtr root = buildTree(std::move(todos_), trash_);
    // A tree without its notes would look complete but lose them: fail instead.
    std::vector<NoteRow> notes = co_await readNotes();
    newest_ = newestStamp(notes, newest_);
    attachNotes(*root, std::move(notes));
    store(*root);
    co_return root;
  }

 private:
  PageFetch scopedActivePages(std::string_view table) {
    // Only rows not flagged deleted, in the user's owner scope. The lambda holds its own copies of
    // the teams and the user id.
    return tablePages(c_, table, [teams = teams_, userId = userId_](BoundQuery& q) {
      q.eq(col::isDeleted, false);
      applyOwnerScope(q, teams, userId);
    });
  }

  // Both at once; the first error counts once both have ended.
  Task<void> readTodosAndTrash() {
    // Both reads are started before either is awaited, so they run at the same time.
    auto todosRead = platform::start(fetchAllPagesComplete(scopedActivePages(table::todos), "todos-full"));
    auto trashPages = tablePages(c_, table::trash, [userId = userId_](BoundQuery& q) {
      q.eq(col::userId, userId).eq(col::isDeleted, false);
    });
    auto trashRead = platform::start(fetchAllPagesComplete(std::move(trashPages), "todo_trash-full"));
    std::exception_ptr readError;
    WireRows todos, trash;
    try {
      todos = co_await todosRead;
    } catch (...) {
      readError = std::current_exception();
    }
    try {
      trash = co_await trashRead;
    } catch (...) {
      if (!readError) readError = std::current_exception();
    }
    if (readError) std::rethrow_exception(readError);
    todos_ = readTodoRows(todos);
    trash_ = readTrashRows(trash);
  }

  Task<std::vector<NoteRow>> readNotes() {
    WireRows notes = co_await fetchAllPagesComplete(scopedActivePages(table::notes), "todo_notes-full");
    co_return readNoteRows(notes);
  }

  // What the rows say before the tree takes them: bin ids, the newest stamp
  // and where the server places each node (the newest row of an id counts).
  void noteServerState() {
    for (const auto& row : trash_) {
      if (row.id.hasValue()) trashIds_.push_back(*row.id);
    }
    newest_ = newestStamp(trash_, newestStamp(todos_));
    std::unordered_map<std::string, int64_t> placeStamp;
    for (const auto& row : todos_) {
      // The root meta row has no place among the nodes.
      if (!row.id.hasValue() || row.isRootMeta()) continue;
      const int64_t stamp = stampMicros(row.updatedAt).value_or(0);
      auto [it, fresh] = placeStamp.try_emplace(*row.id, stamp);
      // For a repeated id, a later row wins unless its stamp is older, and a missing stamp counts
      // as 0. Example: stamps 5 then 3 keep the first row's place; 5 then 5 take the second.
      if (!fresh && stamp < it->second) continue;
      it->second = stamp;
      places_[it->first] = placeOfRow(row);
    }
  }

  void store(TodoNode& root) {
    c_->store.saveKnownTrashIds(userId_, trashIds_);
    // No watermark is saved when no row carried a stamp.
    if (newest_) c_->store.saveWatermark(userId_, sync_time::formatIsoMicros(*newest_));
    c_->store.saveLastPullTeams(userId_, teams_);
    auto fps = treeFingerprints(root, userId_, deviceId_, c_->teams);
    // Has to follow treeFingerprints, whose results it rewrites before they are saved.
    keepServerOrder(fps, places_, LiveTree(root), c_->teams);
    c_->store.saveFingerprints(userId_, fps);
  }

  Context c_;
  const std::string userId_, deviceId_;
  const std::vector<std::string> teams_;
  std::vector<TodoRow> todos_;
  std::vector<TrashRow> trash_;
  std::vector<std::string> trashIds_;
  std::optional<int64_t> newest_;
  ServerPlaces places_;
};

}  // namespace

Task<TodoNodePtr> fullPull(Context c, std::string userId) {
  // Fetched outside the try, so a failure here reaches the caller as an exception, not as nullptr.
  const std::string deviceId = co_await c->devices.getDeviceId();
  try {
    FullPull pull(std::move(c), std::move(userId), deviceId);
    co_return co_await pull.run();
  } catch (const std::exception& e) {
    // The caller sees only the missing tree.
    log::error("sync", "full pull failed", e.what());
    // store() runs last, so a failed read leaves the store untouched.
    co_return nullptr;
  }
}

}  // namespace tamlo::sync
