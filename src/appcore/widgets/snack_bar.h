// Snack bars: one short message at a time at the foot of the window, with an
// optional action, hidden after its duration (through the app clock).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace tamlo::widgets {

// A bar that stays dark grey with white text in every theme (the detail
// page's look); the kit's sheet draws it.
inline constexpr const char* kSnackDarkClass = "tamlo-snack-dark";

struct SnackBar {
  std::string text;
  std::optional<std::string> actionLabel;
  std::function<void()> onAction;
  int64_t durationMs = 4000;  // <= 0: stays until tapped or replaced
  // Called once when the bar goes away without its action (time-out, replaced, dismissed).
  std::function<void()> onClosed;
  // A style class of the bar for this message only (a screen's own colours).
  std::string styleClass;
  // Comes back, with its full duration, when a later bar goes or all bars
  // are removed: an undo offer never swallows it. Only its own end (time-out
  // or action) or a newer such bar removes it.
  bool keepUnderOthers = false;
  // A close button at its end (a bar that stays needs a way to go).
  bool closable = false;
};

class SnackBarHost : public Gtk::Box {
 public:
  explicit SnackBarHost(platform::Clock& clock);
  ~SnackBarHost() override;

  // Replaces a shown bar. Throws std::logic_error when the host is not in a window.
  void show(SnackBar bar);
  void hide();
  bool isShowing() const { return showing_; }
  const std::string& currentText() const { return current_.text; }
  // Distance from the window's sides and bottom.
  void setMargins(int side, int bottom);
  // Runs the current bar's action as if it were tapped (tests, keyboard).
  void activateAction();
  // Closes the current bar when it has a close button (Escape); false otherwise.
  bool dismissClosable();

 private:
  void close(bool byAction);
  // Hides the bar without ending it (no onClosed).
  void putAside();
  void restoreHeldWhenIdle();
  SnackBar current_;
  std::optional<SnackBar> held_;
  platform::TimerId restoreTimer_ = 0;
  std::string shownClass_;
  bool showing_ = false;
  platform::Clock& clock_;
  platform::TimerId timer_ = 0;
  Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label label_;
  Gtk::Button action_;
  Gtk::Button close_;
};

// Hands bar to host; false (and nothing written) without a host, false with one
// log line "[ui] snackbar not shown: <error>" when the host throws.
bool showSnackBarSafely(SnackBarHost* host, SnackBar bar);

}  // namespace tamlo::widgets
