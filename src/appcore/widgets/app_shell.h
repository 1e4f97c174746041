// The window's content: the page navigator inside the minimum-width wrapper,
// with layers above it for bottom sheets, dialogs and snack bars. One shell per
// window; screens reach it through AppShell::of(widget) or current().
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/task.h"
#include "widgets/min_size_wrapper.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"

namespace tamlo::widgets {

struct ConfirmDialogArgs {
  std::string title;
  std::string message;
  std::string confirmLabel;
  std::optional<std::string> cancelLabel;  // none: the catalogue's "Cancel"
  bool destructive = false;
  // The confirm action in the warning colour: a change that cannot be undone
  // but destroys nothing of the user's.
  bool warning = false;
  // Shown above the message, selectable, in a bordered monospace box: text
  // the user copies, such as an address.
  std::optional<std::string> boxed{};
};

class AppShell : public Gtk::Overlay {
 public:
  // clock runs the snack bars' timers and must outlive the shell.
  explicit AppShell(platform::Clock& clock);
  ~AppShell() override;

  static AppShell* current();
  static AppShell* of(Gtk::Widget& widget);

  PageNavigator& navigator() { return navigator_; }
  SnackBarHost& snackBars() { return snackBars_; }

  // The one yes-or-no dialog: true only for the confirm button; cancel, a tap
  // outside and Escape answer false.
  platform::Task<bool> confirm(ConfirmDialogArgs args);
  bool dialogOpen() const { return dialogOpen_; }
  // Answers the open dialog (tests, keyboard).
  void answerDialog(bool value);

  // Shows content (managed) as a bottom sheet; onClosed runs when it closes.
  void showSheet(Gtk::Widget* content, std::function<void()> onClosed = {});
  void closeSheet();
  bool sheetOpen() const { return sheetContent_ != nullptr; }

  // Escape: closes the dialog, else the sheet, else pops a page. True when it did something.
  bool handleEscape();

 private:
  bool onKeyPress(GdkEventKey* event);
  // Escape belongs to an open dialog or sheet before any page sees it.
  bool onTopLayerKey(GdkEventKey* event);
  // The widget that had the keyboard when a layer opened gets it back when
  // the layer closes; else the keys would land nowhere.
  void rememberFocus();
  void restoreFocus();
  static bool insideWidget(Gtk::Widget& w, GdkEventButton* event, Gtk::Widget& relativeTo);

  PageNavigator navigator_;
  MinSizeWrapper wrapper_;
  SnackBarHost snackBars_;

  Gtk::EventBox sheetScrim_;
  Gtk::Box sheetFrame_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Widget* sheetContent_ = nullptr;
  std::function<void()> sheetClosed_;

  Gtk::EventBox dialogScrim_;
  Gtk::Box dialogCard_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label dialogTitle_;
  Gtk::Label dialogBoxed_;
  Gtk::Label dialogMessage_;
  Gtk::Box dialogButtons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button dialogCancel_;
  Gtk::Button dialogConfirm_;
  bool dialogOpen_ = false;
  std::shared_ptr<platform::Completion<bool>> dialogAnswer_;
  sigc::connection windowKeys_, windowTopKeys_;
  Gtk::Widget* focusBeforeLayer_ = nullptr;  // weak: cleared when it goes
};

// Free-function form used by screens.
platform::Task<bool> showConfirmDialog(Gtk::Widget& context, std::string title, std::string message,
                                       std::string confirmLabel, std::optional<std::string> cancelLabel = {},
                                       bool destructive = false);

}  // namespace tamlo::widgets
