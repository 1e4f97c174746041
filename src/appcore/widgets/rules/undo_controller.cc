/*
 * Holds at most one pending undo action in a shared State that every callback reaches only through
 * a weak pointer, so a callback that fires after the controller is gone does nothing. showSnack
 * stores the action, raises the generation and sets up three ways for the offer to end: the bar's
 * action button, the bar closing, and a clock timer. Each of these checks its captured generation
 * against the current one before it touches the State. tryEscUndo takes the action out and runs
 * it, and dispose drops it without running it.
 */
#include "widgets/rules/undo_controller.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "settings/settings_service.h"

namespace tamlo {

struct UndoController::State {
  explicit State(platform::Clock& c) : clock(c) {}
  platform::Clock& clock;
  std::function<void()> pending;
  // Each showSnack raises this. Callbacks compare it with their captured copy, so a bar from offer
  // 1 that closes while offer 2 is pending can neither clear nor run offer 2's action.
  uint64_t generation = 0;
  std::optional<platform::TimerId> timer;

  void cancelTimer() {
    if (timer) clock.cancel(*timer);
    timer.reset();
  }
};

UndoController::UndoController(platform::Clock& clock) : state_(std::make_shared<State>(clock)) {}

UndoController::~UndoController() {
  dispose(nullptr);
}

void UndoController::showSnack(const std::string& actionLabel, std::chrono::milliseconds duration,
                               const std::string& message, const std::shared_ptr<SnackMessenger>& messenger,
                               std::function<void()> undo, double bottomMargin) {
  State& s = *state_;
  s.cancelTimer();
  s.pending = std::move(undo);
  const uint64_t generation = ++s.generation;
  const std::weak_ptr<State> weak = state_;
  const std::weak_ptr<SnackMessenger> weakMessenger = messenger;

  if (messenger) {
    messenger->removeAll();
    UndoSnackBar bar;
    bar.message = message;
    bar.actionLabel = actionLabel;
    bar.bottomMargin = bottomMargin;
    bar.onAction = [weak, generation] {
      auto state = weak.lock();
      // Only this offer, and only once: a press that arrives while the bar is
      // already on its way out must not run an undo a second time.
      if (!state || state->generation != generation || !state->pending) return;
      state->cancelTimer();
      // The action is taken out before it runs. If the action itself calls showSnack, the new
      // offer's action is left in place once this one returns.
      auto action = std::exchange(state->pending, nullptr);
      action();
    };
    bar.onClosed = [weak, generation] {
      auto state = weak.lock();
      // A close that follows the action finds pending already empty. A close by time-out, removal
      // or dismissal drops the action without running it.
      if (state && state->generation == generation) state->pending = nullptr;
    };
    messenger->show(std::move(bar));
  }

  // The timer runs even without a messenger, so the offer still ends after duration. The clock
  // gets the count in milliseconds.
  s.timer = s.clock.schedule(duration.count(), [weak, weakMessenger, generation] {
    auto state = weak.lock();
    if (!state || state->generation != generation) return;
    state->timer.reset();
    state->pending = nullptr;
    // The messenger is held weakly, so a host destroyed before the time-out is simply skipped.
    if (auto m = weakMessenger.lock()) m->removeAll();
  });
}

bool UndoController::tryEscUndo(const std::shared_ptr<SnackMessenger>& messenger) {
  State& s = *state_;
  if (!s.pending) return false;
  s.cancelTimer();
  auto action = std::exchange(s.pending, nullptr);
  if (messenger) messenger->removeAll();
  action();
  return true;
}

void UndoController::dispose(const std::shared_ptr<SnackMessenger>& messenger) {
  State& s = *state_;
  s.cancelTimer();
  if (!s.pending) return;
  s.pending = nullptr;
  if (messenger) messenger->removeAll();
}

bool UndoController::hasPending() const {
  return static_cast<bool>(state_->pending);
}

int undoDurationSeconds(bool profileLoaded, int settingSeconds) {
  constexpr int kSignedOutSeconds = 3;
  // Signed in, a setting above kMaxUndoSeconds is lowered to it and one below kMinUndoSeconds is
  // raised to it; signed out, every setting gives 3.
  if (!profileLoaded) return kSignedOutSeconds;
  return std::clamp(settingSeconds, SettingsService::kMinUndoSeconds, SettingsService::kMaxUndoSeconds);
}

}  // namespace tamlo
