// One answer per bottom sheet: a choice closes the sheet and answers it;
// closing it any other way (a tap outside, Escape) answers none. The answer
// comes after the click that chose it has ended, since closing the sheet
// destroys the button that was clicked.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

#include "widgets/app_shell.h"

namespace tamlo::pickers {

template <typename T>
class SheetAnswer {
 public:
  using Done = std::function<void(std::optional<T>)>;
  explicit SheetAnswer(Done done) : state_(std::make_shared<State>()) { state_->done = std::move(done); }

  // Shows content in the shell's sheet layer; false (and none answered) without a shell.
  bool show(Gtk::Widget& context, Gtk::Widget* content) const {
    auto* shell = widgets::AppShell::of(context);
    if (!shell) {
      delete content;
      finish(state_);
      return false;
    }
    state_->shell = shell;
    shell->showSheet(content, [s = state_] { finish(s); });
    return true;
  }

  void choose(T value) const {
    if (state_->value || !state_->done) return;
    state_->value = std::move(value);
    Glib::signal_idle().connect_once([s = state_] {
      if (s->shell && s->shell->sheetOpen()) s->shell->closeSheet();
      finish(s);
    });
  }

  void cancel() const {
    Glib::signal_idle().connect_once([s = state_] {
      if (s->shell && s->shell->sheetOpen()) s->shell->closeSheet();
      finish(s);
    });
  }

 private:
  struct State {
    Done done;
    std::optional<T> value;
    widgets::AppShell* shell = nullptr;
  };
  static void finish(const std::shared_ptr<State>& s) {
    if (auto done = std::move(s->done)) {
      s->done = nullptr;
      done(std::move(s->value));
    }
  }
  std::shared_ptr<State> state_;
};

}  // namespace tamlo::pickers
