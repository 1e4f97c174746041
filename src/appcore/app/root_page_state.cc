#include "app/root_page_state.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "app/boot_sequence.h"
#include "app/local_tree_scan.h"
#include "notifications/notification_service.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "teams/team_access.h"
#include "tree/tree_document_reader.h"

namespace tamlo {
namespace {

// About a millisecond of encoding.
constexpr size_t kInTurnNodes = 2048;

// Stops counting at cap, so a large tree costs no more than a small one.
bool fewerNodesThan(const TodoNode& root, size_t cap) {
  std::vector<const TodoNode*> open{&root};
  size_t seen = 0;
  while (!open.empty()) {
    const TodoNode* n = open.back();
    open.pop_back();
    ++seen;
    for (const TodoNodePtr& c : n->children)
      if (c) open.push_back(c.get());
    for (const TrashedItem& t : n->trashBin)
      if (t.node) open.push_back(t.node.get());
    if (seen + open.size() >= cap) return false;
  }
  return true;
}

}  // namespace

RootPageState::RootPageState(std::shared_ptr<platform::PreferenceStore> store, platform::Clock& clock,
                             const TeamService& teams, NotificationService& notifications,
                             size_t saveSliceNodes)
    : store_(std::move(store)),
      // Runs no larger than a slice, so that a capped slice ends in time.
      text_(std::min(KeptTreeText::kMaxRunNodes, std::max<size_t>(1, saveSliceNodes))),
      saveSliceNodes_(std::max<size_t>(1, saveSliceNodes)),
      clock_(clock),
      teams_(teams),
      notifications_(notifications) {}

RootPageState::~RootPageState() {
  // The last edit before quitting must reach the store before it closes.
  finishPendingSave();
  if (rescheduleTimer_ != 0) clock_.cancel(rescheduleTimer_);
}

platform::PreferenceStore& RootPageState::store() const {
  return *store_;
}

bool RootPageState::canSave() const {
  return store_->writable();
}

std::string RootPageState::storageKey() const {
  return loadedFor_ ? userTreeKey(*loadedFor_) : std::string(kSignedOutTreeKey);
}

std::optional<std::string> RootPageState::mergeLegacyIntoUser(const std::string& userText,
                                                              const std::string& legacyText) const {
  try {
    TodoNodePtr user = decodeTreeDocument(userText);
    TodoNodePtr legacy = decodeTreeDocument(legacyText);
    LocalTreeScan::adopt(*legacy, *user, AdoptionRights::of(teams_));
    return encodeTreeDocument(*user);
  } catch (...) {
    log::error("loadLocal", "legacy merge failed, keeping user tree",
               describeError(std::current_exception()));
    return std::nullopt;
  }
}

bool RootPageState::storedTreeContains(const std::string& key, const std::string& legacyText) {
  try {
    std::optional<std::string> stored = store().getString(key);
    if (!stored) return false;
    const IdSet have = LocalTreeScan::collectIds(*decodeTreeDocument(*stored));
    for (const std::string& id : LocalTreeScan::collectIds(*decodeTreeDocument(legacyText))) {
      if (!have.contains(id)) return false;
    }
    return true;
  } catch (...) {
    log::error("loadLocal", "verification failed", describeError(std::current_exception()));
    return false;
  }
}

std::optional<std::string> RootPageState::readUserDocument(const std::string& userId) {
  platform::PreferenceStore& prefs = store();
  const std::string key = userTreeKey(userId);
  std::optional<std::string> text = prefs.getString(key);
  std::optional<std::string> legacyText = prefs.getString(kSignedOutTreeKey);
  if (!legacyText) return text;
  // Merged once into the account that signed in first; the next one is asked.
  if (LocalTreeScan::signedOutTreeOwnedElsewhere(userId, prefs)) return text;

  const std::string base = text ? *text : encodeTreeDocument(*makeEmptyRoot());
  std::optional<std::string> merged = mergeLegacyIntoUser(base, *legacyText);
  if (!merged) {
    log::line("loadLocal", "merge failed — keeping quarn.root.v3 for the recovery prompt");
    return text;
  }
  prefs.setString(key, *merged);
  if (!storedTreeContains(key, *legacyText)) {
    log::line("loadLocal", "adopted tree did not read back intact — keeping quarn.root.v3");
    prefs.setString(kSignedOutMergedIntoKey, userId);
  } else {
    settleMergedSignedOutTree(userId, base, *legacyText);
  }
  return merged;
}

// The account now holds the signed-out tree: it goes, unless it holds later
// edits the merge could not take (team entries the user may not edit); then
// it stays for this account only.
void RootPageState::settleMergedSignedOutTree(const std::string& userId, const std::string& userText,
                                              const std::string& legacyText) {
  platform::PreferenceStore& prefs = store();
  bool nothingNewer = false;
  try {
    nothingNewer = LocalTreeScan::takeLaterEdits(*decodeTreeDocument(legacyText),
                                                 *decodeTreeDocument(userText), AdoptionRights::of(teams_));
  } catch (...) {
    log::error("loadLocal", "comparison failed", describeError(std::current_exception()));
  }
  if (nothingNewer) {
    LocalTreeScan::discard(kSignedOutTreeKey, prefs);
    log::line("loadLocal", "signed-out tree merged into the account — quarn.root.v3 removed");
  } else {
    prefs.setString(kSignedOutMergedIntoKey, userId);
  }
}

bool RootPageState::keepUnreadableAside(const std::string& key, const std::string& text) {
  platform::PreferenceStore& prefs = store();
  const std::string prefix = key + kUnreadableCopyInfix;
  // The same unreadable text seen at an earlier start is already kept.
  for (const std::string& existing : prefs.keys()) {
    if (existing.compare(0, prefix.size(), prefix) == 0 && prefs.getString(existing) == text) {
      log::line("loadLocal", "unreadable document kept as " + existing);
      return true;
    }
  }
  int64_t ms = clock_.nowMs();
  while (prefs.containsKey(prefix + std::to_string(ms))) ++ms;
  const std::string aside = prefix + std::to_string(ms);
  if (!prefs.setString(aside, text)) {
    log::line("loadLocal", "could not keep the unreadable document aside — " + key + " stays as it is");
    return false;
  }
  log::line("loadLocal", "unreadable document kept as " + aside);
  return true;
}

void RootPageState::loadLocal(const std::optional<std::string>& userId) {
  // The store must hold the last edit before anything is read back.
  finishPendingSave();
  const std::string key = userId ? userTreeKey(*userId) : std::string(kSignedOutTreeKey);
  // Taking in the signed-out tree needs both texts whole.
  const bool mayMerge = userId && store().containsKey(kSignedOutTreeKey);
  std::shared_ptr<const platform::StoredFile> file;
  TodoNodePtr loaded = mayMerge ? nullptr : readStoredTree(key, file);
  bool hold = false;
  if (!loaded) loaded = decodeStoredText(key, userId, hold);
  cancelSlice();
  root_ = std::move(loaded);
  loadedFor_ = userId;
  holdDocument_ = hold;
  notifyListeners();
  if (file) matchStoredText(std::move(file));
}

// The tree's text as read lies in the file: matched against it in idle
// slices, its runs are kept as ranges of the file, so the first save repeats
// them instead of holding and writing the whole text anew.
void RootPageState::matchStoredText(std::shared_ptr<const platform::StoredFile> file) {
  if (!root_ || encoding_) return;
  text_.startMatching(root_, std::move(file));
  encodingBegun_ = true;  // the match's slices go on from here
  matchSlices();
}

void RootPageState::matchSlices() {
  sliceTimer_ = clock_.whenIdle([this] {
    sliceTimer_ = 0;
    if (!encodeSlice()) {
      matchSlices();
      return;
    }
    log::line("loadLocal",
              std::to_string(text_.keptRuns()) + " runs of the stored text kept as ranges of its file");
  });
}

// Piece by piece: at 100 000 tasks the whole text would be a third of
// start-up's peak memory.
TodoNodePtr RootPageState::readStoredTree(const std::string& key,
                                          std::shared_ptr<const platform::StoredFile>& file) {
  std::unique_ptr<platform::StringReader> reader = store().openStringReader(key);
  if (!reader) return nullptr;
  text_.expectSize(reader->size());
  TodoNodePtr root =
      readTreeDocumentStreaming([&reader](char* out, size_t n) { return reader->read(out, n); });
  if (reader->failed()) return nullptr;
  file = reader->file();
  return root;
}

TodoNodePtr RootPageState::decodeStoredText(const std::string& key, const std::optional<std::string>& userId,
                                            bool& hold) {
  std::optional<std::string> text = userId ? readUserDocument(*userId) : store().getString(key);
  if (!text) return makeEmptyRoot();
  text_.expectSize(text->size());
  try {
    return decodeTreeDocument(*text);
  } catch (...) {
    log::line("loadLocal", "corrupt blob for user " + userId.value_or("null") +
                               " — using empty root. Cause: " + describeError(std::current_exception()));
    hold = !keepUnreadableAside(key, *text);
    return makeEmptyRoot();
  }
}

bool RootPageState::mayWrite(const std::string& key) const {
  if (!root_) return false;
  if (holdDocument_) log::line("saveLocal", "not writing over the unreadable document under " + key);
  return !holdDocument_;
}

bool RootPageState::saveLocal() {
  const std::string key = storageKey();
  // What this writes is newer than a save of the same key being encoded.
  if (encoding_ && encodingKey_ == key) {
    cancelSlice();
    encoding_ = false;
  }
  finishPendingSave();
  return mayWrite(key) && store().setString(key, encodeTreeDocument(*root_));
}

bool RootPageState::saveInBackground() {
  const std::string key = storageKey();
  if (encoding_ && encodingKey_ != key) finishPendingSave();
  if (!mayWrite(key)) {
    noteSaveOutcome(false);
    return false;
  }
  const int64_t now = clock_.nowMs();
  if (!encoding_) encodingSince_ = now;
  startEncoding(key);
  if (inPlaceChanges_ > 0 || now - encodingSince_ >= kMaxSaveDelayMs) return continueEncoding(true);
  // A tree that one short slice writes is written in the edit's turn; a
  // larger one from the next idle turn on, so the page shows the edit first.
  if (fewerNodesThan(*root_, std::min(saveSliceNodes_, kInTurnNodes))) return continueEncoding(false);
  nextSlice();
  return true;
}

// The tree is read from the first slice on, so the edit's turn pays nothing
// for the save; a later edit before it starts only restarts the wait.
void RootPageState::startEncoding(const std::string& key) {
  cancelSlice();
  encoding_ = true;
  encodingKey_ = key;
  encodingBegun_ = false;
}

void RootPageState::beginEncoding() {
  if (encodingBegun_) return;
  encodingBegun_ = true;
  text_.start(root_);
}

bool RootPageState::continueEncoding(bool all) {
  if (all) beginEncoding();
  if (!(all ? text_.step(std::numeric_limits<size_t>::max()) : encodeSlice())) {
    nextSlice();
    return true;
  }
  return handOver();
}

void RootPageState::nextSlice() {
  // At idle priority: frames and input go first, and with none waiting the
  // next slice follows at once.
  sliceTimer_ = clock_.whenIdle([this] {
    sliceTimer_ = 0;
    continueEncoding(false);
  });
}

bool RootPageState::encodeSlice() {
  // Often enough to keep to the budget, rarely enough not to cost.
  constexpr size_t kNodesPerTimeCheck = 256;
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                            std::chrono::duration<double, std::milli>(kSaveSliceMs));
  beginEncoding();  // within the slice's time
  for (size_t left = saveSliceNodes_;;) {
    const size_t chunk = std::min(left, kNodesPerTimeCheck);
    if (text_.step(chunk)) return true;
    left -= chunk;
    if (left == 0 || Steady::now() >= deadline) return false;
  }
}

bool RootPageState::handOver() {
  encoding_ = false;
  auto refused = std::make_shared<bool>(false);
  std::vector<KeptTreeText::Piece> pieces = text_.takePieces();
  const bool fromFiles = std::any_of(pieces.begin(), pieces.end(), [](const auto& p) { return p.file; });
  store().setPiecesInBackground(
      encodingKey_, std::move(pieces),
      [this, alive = lifetime_.token(), refused, fromFiles, document = text_.lastDocument(),
       key = encodingKey_](bool saved, std::shared_ptr<const platform::StoredFile> file) {
        *refused = !saved;
        if (!alive) return;
        if (saved) {
          text_.landed(document, file);
        } else if (fromFiles) {
          // An earlier file the document was built from may be what failed:
          // once more, written whole.
          log::line("saveLocal", "the tree was not written under " + key + "; writing it whole");
          text_.forget();
          if (!encoding_) saveInBackground();
          return;
        } else {
          log::line("saveLocal", "the tree was not written under " + key);
        }
        noteSaveOutcome(saved);
      });
  return !*refused;
}

void RootPageState::finishPendingSave() {
  if (!encoding_) return;
  cancelSlice();
  continueEncoding(true);
}

void RootPageState::cancelSlice() {
  if (sliceTimer_ != 0) clock_.cancel(sliceTimer_);
  sliceTimer_ = 0;
}

void RootPageState::beginInPlaceChanges() {
  finishPendingSave();
  ++inPlaceChanges_;
}

void RootPageState::endInPlaceChanges() {
  if (inPlaceChanges_ > 0) --inPlaceChanges_;
}

// The write may fail long after save() returned: the user hears of a run of
// failures once, when it starts.
void RootPageState::noteSaveOutcome(bool saved) {
  saveFailureIsNew_ = !saved && !saveFailing_;
  saveFailing_ = !saved;
  if (saveFailureIsNew_ && onSaveFailed_) onSaveFailed_();
}

bool RootPageState::save() {
  treeChanges_.raise();
  const bool saved = saveInBackground();
  debouncedReschedule();
  // Only the account the tree belongs to may receive it.
  if (root_ && hooks_.push && userId_ && deviceId_ && loadedFor_ == userId_) {
    platform::spawn(pushAndMaybePull(root_, *deviceId_, *userId_), "sync");
  }
  return saved;
}

platform::Task<void> RootPageState::pushAndMaybePull(TodoNodePtr root, std::string deviceId,
                                                     std::string userId) {
  platform::AliveToken alive = lifetime_.token();
  auto push = hooks_.push;
  bool unacknowledged = false;
  try {
    unacknowledged = co_await push(std::move(root), std::move(deviceId), std::move(userId));
  } catch (...) {
    log::error("sync", "push failed, the edit stays kept", describeError(std::current_exception()));
    co_return;  // the edit stays saved locally and goes up with the next push
  }
  if (unacknowledged && alive && hooks_.pullAfterPush) hooks_.pullAfterPush();
}

void RootPageState::debouncedReschedule() {
  if (rescheduleTimer_ != 0) clock_.cancel(rescheduleTimer_);
  rescheduleTimer_ = clock_.schedule(kRescheduleDebounceMs, [this] {
    rescheduleTimer_ = 0;
    if (root_) platform::spawn(notifications_.rescheduleAll(root_), "NotificationService");
  });
}

void RootPageState::changeRootTheme(int64_t themeIndex) {
  if (!root_) return;
  root_->themeIndex = themeIndex;
  notifyListeners();
  if (userId_ && hooks_.pushSettings) hooks_.pushSettings(*userId_, root_);
  save();
}

void RootPageState::replaceRoot(TodoNodePtr root) {
  if (!root) return;
  root_ = std::move(root);
  // A save being encoded may hold slices from before the change.
  if (encoding_) saveInBackground();
  notifyListeners();
}

void RootPageState::replaceRootFor(TodoNodePtr root, const std::optional<std::string>& userId) {
  if (!root) return;
  finishPendingSave();                              // under the key it was begun for
  if (userId != loadedFor_) holdDocument_ = false;  // the held document is another key's
  loadedFor_ = userId;
  replaceRoot(std::move(root));
}

void RootPageState::listenToSettings(SettingsService& settings) {
  settingsSubscription_ = ListenerSubscription(settings, [this] { debouncedReschedule(); });
}

}  // namespace tamlo
