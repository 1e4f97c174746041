// The undo controller's snack bars, shown on the shell around a page.
#pragma once

#include <gtkmm.h>

#include <string>

#include "widgets/rules/undo_controller.h"

namespace tamlo::widgets {

class ShellMessenger : public SnackMessenger {
 public:
  // styleClass: the bar's look for these messages.
  ShellMessenger(Gtk::Widget& page, std::string styleClass)
      : page_(page), styleClass_(std::move(styleClass)) {}
  void show(UndoSnackBar bar) override;
  void removeAll() override;

 private:
  Gtk::Widget& page_;
  std::string styleClass_;
};

}  // namespace tamlo::widgets
