// The one pending undo of a pane: an undo action offered in a floating snack
// bar for a limited time (and to the Esc key). A newer offer replaces an older
// one at once; a generation counter keeps late timers and late closings of an
// old snack bar from touching a newer offer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace tamlo {

// One floating snack bar as the undo controller asks for it.
struct UndoSnackBar {
  static constexpr uint32_t kBackground = 0xFF1E1E1E;
  static constexpr uint32_t kTextColor = 0xFFFFFFFF;
  static constexpr uint32_t kActionColor = 0xFFFFAA00;
  static constexpr double kFontSize = 14;
  static constexpr double kSideMargin = 12;
  static constexpr double kTopMargin = 0;
  // The bar's own display time: practically forever, the controller ends it.
  static constexpr std::chrono::hours kDisplayTime{24 * 365};

  std::string message{};
  std::string actionLabel{};
  double bottomMargin = 0;
  // The action button was pressed (the host closes the bar itself).
  std::function<void()> onAction{};
  // The bar closed for any reason: action, removal, dismissal.
  std::function<void()> onClosed{};
};

// A screen's snack bar host, as the controller needs it.
class SnackMessenger {
 public:
  virtual ~SnackMessenger() = default;
  virtual void show(UndoSnackBar bar) = 0;
  // Removes every snack bar, shown or queued.
  virtual void removeAll() = 0;
};

class UndoController {
 public:
  // clock runs the offer's timer and must outlive the controller.
  explicit UndoController(platform::Clock& clock);
  // Ends a pending offer without running it (its snack bar is left to its host).
  ~UndoController();
  UndoController(const UndoController&) = delete;
  UndoController& operator=(const UndoController&) = delete;

  // Offers undo for duration, replacing any earlier offer.
  void showSnack(const std::string& actionLabel, std::chrono::milliseconds duration,
                 const std::string& message, const std::shared_ptr<SnackMessenger>& messenger,
                 std::function<void()> undo, double bottomMargin);
  // Runs the pending undo (for the Esc key); false when none is pending.
  bool tryEscUndo(const std::shared_ptr<SnackMessenger>& messenger);
  // Ends the current offer without running it; removes the snack bars of
  // messenger when an offer was pending.
  void dispose(const std::shared_ptr<SnackMessenger>& messenger = nullptr);

  bool hasPending() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Seconds an undo is offered: the user's setting (held within 2..10) while a
// profile is loaded, otherwise 3.
int undoDurationSeconds(bool profileLoaded, int settingSeconds);

}  // namespace tamlo
