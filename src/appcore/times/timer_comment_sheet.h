// The sheet asked before a timer starts: an optional comment and the
// billable flag, suggested from the task and the lists above it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "tree/todo_node.h"

namespace tamlo::times {

struct TimerChoice {
  bool billable = false;
  std::string comment;  // as typed, untrimmed

  friend bool operator==(const TimerChoice&, const TimerChoice&) = default;
};

// done gets the choice ("Start timer" or Enter in the comment), or none when
// the sheet is dismissed or there is no shell.
void showTimerCommentSheet(Gtk::Widget& context, const TodoNode& task, const TodoNode& root,
                           std::function<void(std::optional<TimerChoice>)> done);

}  // namespace tamlo::times
