// The templates store: load, save, push and pull of the current tree.
#include "templates/template_service.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "templates/template_changes.h"
#include "templates/template_rows.h"
#include "templates/template_sync.h"
#include "tree/tree_keys.h"

namespace tamlo::templates {

using platform::Task;

TemplateService::TemplateService(platform::PreferenceStore& preferences, TemplateSyncService* sync,
                                 platform::Clock& clock, TemplateChangeQueue* queue)
    : preferences_(preferences), sync_(sync), clock_(clock), queue_(queue), root_(makeTemplatesRoot()) {}

std::string TemplateService::keyFor(const std::optional<std::string>& userId) {
  return userId ? kKeyPrefix + *userId : std::string(kSignedOutKey);
}

std::optional<std::string> TemplateService::readStored(const std::string& key) {
  if (auto text = preferences_.getString(key)) return text;
  auto legacy = preferences_.getString(kLegacyKey);
  if (!legacy) return std::nullopt;
  // Moved to the first key loaded after the update, never copied twice.
  if (preferences_.setString(key, *legacy)) preferences_.remove(kLegacyKey);
  return legacy;
}

void TemplateService::keepAside(const std::string& key, const std::string& text) {
  const std::string copyKey = key + kUnreadableCopyInfix + std::to_string(clock_.nowMs());
  if (preferences_.setString(copyKey, text)) {
    log::raw("[templates] unreadable document kept as " + copyKey);
  } else {
    holding_ = true;
    log::raw("[templates] unreadable document could not be kept aside; it stays unchanged");
  }
}

void TemplateService::load(std::optional<std::string> userId) {
  // First, so that a save meanwhile already writes under the new key.
  userId_ = std::move(userId);
  ++generation_;
  ++loads_;
  pulled_ = false;
  holding_ = false;
  const std::string key = keyFor(userId_);
  root_ = makeTemplatesRoot();
  bool fresh = true;
  if (auto text = readStored(key)) {
    try {
      root_ = decodeTreeDocument(*text);
      fresh = false;
    } catch (const std::exception& e) {
      log::raw(std::string("[templates] stored templates unreadable: ") + e.what());
      keepAside(key, *text);
    }
  }
  // The rows seen for a tree that is gone would make the next save retire
  // every template on the server.
  if (fresh && userId_ && sync_) sync_->forgetKnown(*userId_);
  // Changes kept by an earlier run go out now: their echoes are ours too.
  if (userId_ && queue_) {
    for (const auto& change : queue_->pending(*userId_)) rememberRev(change);
  }
  notifyListeners();
}

void TemplateService::rememberRev(const TemplateChange& change) {
  // A folder brought back (a restore) brings back the rows other devices
  // hung under it meanwhile: its echo is news here too.
  const bool bringsBack =
      change.before.is_null() ||
      (change.before.is_object() && change.before.value(std::string(models::rows::col::isDeleted), false));
  if (bringsBack && change.row.value(std::string(models::rows::col::isList), false)) return;
  auto rev = change.row.find(kRevColumn);
  if (rev == change.row.end() || !rev->is_string()) return;
  // Echoes come back within seconds; an old one past the bound only costs a pull.
  constexpr size_t kKeptRevs = 4096;
  if (!ownRevs_.insert(rev->get<std::string>()).second) return;
  ownRevOrder_.push_back(rev->get<std::string>());
  if (ownRevOrder_.size() > kKeptRevs) {
    ownRevs_.erase(ownRevOrder_.front());
    ownRevOrder_.pop_front();
  }
}

bool TemplateService::wroteHere(const nlohmann::json& row) const {
  auto rev = row.find(kRevColumn);
  return rev != row.end() && rev->is_string() && ownRevs_.count(rev->get<std::string>()) > 0;
}

void TemplateService::queueChanges() {
  if (!userId_ || !sync_ || !queue_) return;
  const std::string userId = *userId_;
  TemplateShadow shadow = sync_->shadow(userId);
  auto changes =
      diffTemplateRows(shadow, currentRows(*root_, userId, sync_->teams()), [] { return TodoNode::newId(); });
  if (changes.empty()) return;
  try {
    for (const auto& change : changes) {
      queue_->add(userId, change);
      rememberRev(change);
    }
  } catch (...) {
    // The rows stay as last saved: the next save queues these changes again.
    log::raw("[templates] changes could not be kept: " + describeError(std::current_exception()));
    return;
  }
  sync_->storeShadow(userId, shadow);
}

bool TemplateService::save() {
  ++generation_;
  bool stored = false;
  if (holding_) {
    log::raw("[templates] save skipped: an unreadable document is held");
  } else {
    // Queued (and the rows saved) before the document: a document never
    // holds an edit that no queued change carries. Dying before the document
    // is written loses nothing: the queued change comes back with a pull.
    queueChanges();
    stored = preferences_.setString(keyFor(userId_), encodeTreeDocument(*root_));
  }
  notifyListeners();
  return stored;
}

Task<void> TemplateService::pullRemoteAndApply() {
  if (!userId_ || !sync_) co_return;
  if (running_ && running_->load == loads_) {
    platform::Completion<void> done;
    running_->joined.push_back(done);
    co_await done;
    co_return;
  }
  auto run = std::make_shared<PullRun>();
  run->load = loads_;
  running_ = run;
  std::exception_ptr failure;
  try {
    // A change landing while the rows came leaves them unknown: read again
    // (the queue empties quickly once the server is reached).
    constexpr int kTries = 3;
    const std::string userId = *userId_;
    for (int i = 0; i < kTries; ++i) {
      if (co_await pullAndApply(userId)) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (running_ == run) running_.reset();
  for (auto& done : run->joined) done.resolve();
  if (failure) std::rethrow_exception(failure);
}

Task<bool> TemplateService::pullAndApply(std::string userId) {
  const uint64_t before = generation_;
  std::function<std::vector<TemplateChange>()> pending = [this, userId]() {
    return queue_ ? queue_->pending(userId) : std::vector<TemplateChange>{};
  };
  auto pulled = co_await sync_->pullAndReconstruct(userId, std::move(pending));
  if (!pulled || userId_ != userId) co_return true;
  if (pulled->raced) {
    log::raw("[templates] pull read again: a change landed meanwhile");
    ++setAside_;
    co_return false;
  }
  if (generation_ != before) {
    // What the pull saw is not recorded either: the next push must not
    // retire rows this tree never held.
    log::raw("[templates] pull set aside: the templates changed meanwhile");
    ++setAside_;
    co_return true;
  }
  if (!pulled->root) {
    // Nothing on the server: the local tree is all there is, and the next
    // save sends all of it.
    sync_->storeShadow(userId, {});
    pulled_ = true;
    co_return true;
  }
  if (holding_) co_return true;
  if (!preferences_.setString(keyFor(userId), encodeTreeDocument(*pulled->root))) {
    throw std::runtime_error("the pulled templates could not be stored");
  }
  root_ = pulled->root;
  // Only now: a tree that was not applied must not name the rows to retire.
  sync_->storeShadow(userId, pulled->shadow);
  pulled_ = true;
  // A row the tree leaves out (a template another device restored while
  // this one's trash entry for it landed) is retired now, not at the next
  // edit: until then every device's pull hides a row the backend holds live.
  queueChanges();
  notifyListeners();
  co_return true;
}

Task<void> TemplateService::pullAfterChangeElsewhere() {
  // An edit here during each try is rare; its own save sends it anyway.
  constexpr int kTries = 3;
  for (int i = 0; i < kTries; ++i) {
    const uint64_t before = setAside_;
    co_await pullRemoteAndApply();
    if (setAside_ == before) co_return;
  }
}

Task<void> TemplateService::pullOnceBeforeEditing() {
  // Teams joined (or their roles first known) after the sync's pull bring
  // templates it never asked for.
  if (pulled_ && !(sync_ && sync_->teamsChangedSincePull())) co_return;
  co_await pullRemoteAndApply();
}

}  // namespace tamlo::templates
