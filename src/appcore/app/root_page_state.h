// The owner of the account's task tree for the life of the process: loads it
// from the preference store (folding the signed-out tree into a user's tree),
// writes it back whole on every change, and runs the change road that every
// screen editing the tree calls. The root page widget shows root() and
// rebuilds on this object's notifications; sync orchestration drives it
// through setUser, setDeviceId, replaceRoot and the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/task.h"
#include "settings/settings_service.h"
#include "tree/kept_tree_text.h"
#include "tree/todo_node.h"
#include "tree/tree_changes.h"

namespace tamlo::platform {
class PreferenceStore;
}  // namespace tamlo::platform

namespace tamlo {

class NotificationService;
class TeamService;

// Seams to the sync. An empty hook is skipped.
struct RootPageHooks {
  // Pushes the tree; true when the server left pushed task rows unacknowledged.
  std::function<platform::Task<bool>(TodoNodePtr root, std::string deviceId, std::string userId)> push;
  // Runs one pull after a push that left rows unacknowledged.
  std::function<void()> pullAfterPush;
  // Writes the root's theme and colours to the user's profile; logs its own failures.
  std::function<void(std::string userId, TodoNodePtr root)> pushSettings;
};

class RootPageState : public ChangeNotifier {
 public:
  static constexpr int64_t kRescheduleDebounceMs = 2000;
  // The main-loop time a background save's slice may use; at 5 ms a frame
  // still has most of its 16 ms.
  static constexpr double kSaveSliceMs = 5;
  // Slices without a node cap end only on time (tests cap them to a few nodes).
  static constexpr size_t kUncappedSlices = static_cast<size_t>(-1);
  // Edits that keep restarting a background save are written at once when
  // the first of them is this old, so a long burst cannot starve the disk.
  static constexpr int64_t kMaxSaveDelayMs = 1000;

  // clock, teams and notifications must outlive the state.
  RootPageState(std::shared_ptr<platform::PreferenceStore> store, platform::Clock& clock,
                const TeamService& teams, NotificationService& notifications,
                size_t saveSliceNodes = kUncappedSlices);
  // Hands a background save still being written to the store; cancels the
  // pending reschedule; pushes still running drop their result.
  ~RootPageState() override;

  // none until the first load has finished; afterwards never none again.
  const TodoNodePtr& root() const { return root_; }
  // The user the tree was loaded for (none: the signed-out tree). Every save
  // is keyed on it.
  const std::optional<std::string>& loadedForUserId() const { return loadedFor_; }
  // The document key saves go to: the user's key, else "quarn.root.v3".
  std::string storageKey() const;

  // The signed-in user as known to the page (set by the initial sync, cleared
  // after a sign-out) and this installation's device id: both are needed to push.
  const std::optional<std::string>& userId() const { return userId_; }
  void setUserId(std::optional<std::string> userId) { userId_ = std::move(userId); }
  const std::optional<std::string>& deviceId() const { return deviceId_; }
  void setDeviceId(std::optional<std::string> deviceId) { deviceId_ = std::move(deviceId); }

  void setHooks(RootPageHooks hooks) { hooks_ = std::move(hooks); }

  // Raised by every save through the change road and by every pulled tree
  // laid over the live one: the screens showing this root's tree listen to it.
  TreeChanges& treeChanges() { return treeChanges_; }

  // Loads the tree of userId (none: signed out), makes it root() and notifies.
  // A stored document that cannot be read is kept aside under
  // key + ".corrupt." + epoch ms and the empty root is used.
  void loadLocal(const std::optional<std::string>& userId);
  // Writes root() under storageKey(). False when nothing could be written.
  bool saveLocal();
  // The same without waiting for the disk: the document is put together on
  // the main loop in slices of kSaveSliceMs or saveSliceNodes, whichever
  // ends first (the first one at once, the others whenever the loop is
  // idle), from the text kept since the last save for every part of the
  // tree that has not changed, and written on the store's writer thread
  // (a failure there is logged). Any later save or replaceRoot restarts a save
  // still being encoded, so the document is the tree at one moment. False
  // when nothing could be handed over or the store refused at once.
  bool saveInBackground();
  // True while a background save is still being encoded.
  bool saveEncoding() const { return encoding_; }
  // Bytes of the last document's text held in memory between saves: zero
  // once it has landed in its file, whose ranges the next save repeats.
  size_t keptTextInMemory() const { return text_.heldBytes(); }
  // What the last save or match of the kept text cost (runs written, reused).
  const KeptTreeText::Figures& keptTextFigures() const { return text_.figures(); }
  // True while the text just read is still being matched against its file.
  bool matchingStoredText() const { return sliceTimer_ != 0 && !encoding_; }
  // Encodes the rest of a background save now and hands it to the store.
  void finishPendingSave();
  // Brackets changes applied to the live tree across awaits (a delta pull):
  // a save being encoded is finished first, and saves in between are
  // encoded whole, so no document mixes slices from before and after.
  void beginInPlaceChanges();
  void endInPlaceChanges();
  void noteSaveOutcome(bool saved);
  // The change road: raise treeChanges(), write the tree in the background,
  // debounce the reminder reschedule and, signed in with a device id, start
  // a push. The result is saveInBackground's.
  bool save();
  // True right after the save that began a run of failed saves: the user is
  // told once that changes are not being kept, not at every edit.
  bool saveFailureIsNew() const { return saveFailureIsNew_; }
  // Called when a run of failed saves starts (the write may end after save()).
  void onSaveFailed(std::function<void()> listener) { onSaveFailed_ = std::move(listener); }
  // Restarts the 2-second timer that reschedules the reminders.
  void debouncedReschedule();
  bool reschedulePending() const { return rescheduleTimer_ != 0; }
  // Sets the root's colour theme, notifies, writes the profile settings when
  // signed in, then runs the change road.
  void changeRootTheme(int64_t themeIndex);
  // Makes a pulled tree root() and notifies; no counter, no save, no push.
  // Saves stay keyed on the user the current tree was loaded for.
  void replaceRoot(TodoNodePtr root);
  // The same for a tree that belongs to userId (none: signed out); later
  // saves are keyed on that user.
  void replaceRootFor(TodoNodePtr root, const std::optional<std::string>& userId);
  // False when no change can be stored (a read-only data folder): edits
  // then live in memory only.
  bool canSave() const;

  // Every settings change reschedules the reminders too.
  void listenToSettings(SettingsService& settings);

  // Merges the signed-out document into a user's document; none when either
  // cannot be decoded or the adoption fails (logged).
  std::optional<std::string> mergeLegacyIntoUser(const std::string& userText,
                                                 const std::string& legacyText) const;

 private:
  platform::PreferenceStore& store() const;
  // False without a tree, or (logged) while an unreadable document is held.
  bool mayWrite(const std::string& key) const;
  // The merged user document, or the user's text as read.
  std::optional<std::string> readUserDocument(const std::string& userId);
  // The stored tree read piece by piece; nullptr when there is none or the
  // whole-text road must read it (it alone says what is wrong).
  // file: the file read, when the document lay whole in one.
  TodoNodePtr readStoredTree(const std::string& key, std::shared_ptr<const platform::StoredFile>& file);
  void matchStoredText(std::shared_ptr<const platform::StoredFile> file);
  void matchSlices();
  // The stored text read whole, merged and decoded; an empty root when there
  // is none or it cannot be read (hold: it could not be kept aside either).
  TodoNodePtr decodeStoredText(const std::string& key, const std::optional<std::string>& userId, bool& hold);
  void settleMergedSignedOutTree(const std::string& userId, const std::string& userText,
                                 const std::string& legacyText);
  bool storedTreeContains(const std::string& key, const std::string& legacyText);
  // False when the copy could not be written.
  bool keepUnreadableAside(const std::string& key, const std::string& text);
  platform::Task<void> pushAndMaybePull(TodoNodePtr root, std::string deviceId, std::string userId);
  void startEncoding(const std::string& key);
  void beginEncoding();
  void nextSlice();
  // Encodes one slice (all: the rest) and hands the document over once complete.
  bool continueEncoding(bool all);
  // True once the document is complete.
  bool encodeSlice();
  bool handOver();
  void cancelSlice();

  std::shared_ptr<platform::PreferenceStore> store_;
  TodoNodePtr root_;
  std::optional<std::string> loadedFor_;
  std::optional<std::string> userId_;
  std::optional<std::string> deviceId_;
  RootPageHooks hooks_;
  TreeChanges treeChanges_;
  // Set when an unreadable document could not be kept aside: it is never
  // written over until another load.
  bool holdDocument_ = false;
  bool saveFailing_ = false, saveFailureIsNew_ = false;
  std::function<void()> onSaveFailed_;
  // The document's runs kept between saves, so an edit encodes only what it
  // changed; once a document has landed they are ranges of its file.
  KeptTreeText text_;
  bool encoding_ = false;
  bool encodingBegun_ = false;  // the text has begun reading the tree
  std::string encodingKey_;
  int64_t encodingSince_ = 0;  // the first edit the save being encoded holds
  int inPlaceChanges_ = 0;
  size_t saveSliceNodes_;
  platform::TimerId sliceTimer_ = 0;
  platform::Clock& clock_;
  const TeamService& teams_;
  NotificationService& notifications_;
  platform::TimerId rescheduleTimer_ = 0;
  ListenerSubscription settingsSubscription_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
