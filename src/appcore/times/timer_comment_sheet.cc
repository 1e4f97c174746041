/*
 * Builds the sheet asked before a timer starts: the task's text as the title, a comment entry, a
 * billable switch preset from effectiveBillable over the root and task, and a start button. The
 * entry and the switch are kept in a shared SheetState, so that Enter in the comment and the start
 * button both read their current values at the moment of choosing. The result goes through a
 * SheetAnswer to done.
 */
#include "times/timer_comment_sheet.h"

#include <memory>

#include "l10n/app_texts.h"
#include "pickers/sheet_answer_gtk.h"
#include "pickers/sheet_parts_widget.h"
#include "theme/theme_css.h"
#include "times/times_css_gtk.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::times {
namespace {

Gtk::Box* titleRow(const std::string& title) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("media-playback-start-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon->set_name("tamlo-timer-start-icon");
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  row->pack_start(*icon, false, false);
  row->pack_start(*label, true, true);
  return row;
}

struct SheetState {
  Gtk::Entry* comment = nullptr;
  Gtk::Switch* billable = nullptr;
  // Reads the widgets at the moment of choosing, so the comment is the text as typed then; both
  // pointers must be set before any choice is made.
  TimerChoice choice() const { return TimerChoice{billable->get_active(), comment->get_text()}; }
};

// Writes the new switch into out so the caller can read it later; the subtitle names the suggested
// value, and the switch starts on it.
Gtk::Box* billableRow(bool suggested, Gtk::Switch*& out) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* title = Gtk::make_managed<Gtk::Label>(ui::texts().billableTitle());
  title->set_xalign(0);
  title->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  const std::string shortText = suggested ? ui::texts().billableYesShort() : ui::texts().billableNoShort();
  auto* subtitle = pickers::faintLabel(ui::texts().billableSuggested(shortText), true);
  subtitle->set_name("tamlo-timer-start-suggestion");
  texts->pack_start(*title, false, false);
  texts->pack_start(*subtitle, false, false);
  out = Gtk::make_managed<Gtk::Switch>();
  out->set_name("tamlo-timer-start-billable");
  out->set_active(suggested);
  out->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*texts, true, true);
  row->pack_start(*out, false, false);
  return row;
}

}  // namespace

void showTimerCommentSheet(Gtk::Widget& context, const TodoNode& task, const TodoNode& root,
                           std::function<void(std::optional<TimerChoice>)> done) {
  // Makes sure the times stylesheet is installed for the named widgets built below.
  installTimesCss();
  pickers::SheetAnswer<TimerChoice> answer(std::move(done));
  auto state = std::make_shared<SheetState>();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  sheet->set_name("tamlo-timer-start-sheet");
  sheet->set_margin_top(16);
  sheet->set_margin_bottom(16);
  sheet->set_margin_start(20);
  sheet->set_margin_end(20);
  sheet->pack_start(*titleRow(task.text), false, false);
  state->comment = Gtk::make_managed<Gtk::Entry>();
  state->comment->set_name("tamlo-timer-start-comment");
  state->comment->set_placeholder_text(ui::texts().timesFieldComment());
  state->comment->signal_activate().connect([answer, state] { answer.choose(state->choice()); });
  sheet->pack_start(*state->comment, false, false);
  sheet->pack_start(*billableRow(effectiveBillable(root, task.id), state->billable), false, false);
  auto* start = Gtk::make_managed<Gtk::Button>(ui::texts().timerStart());
  start->set_name("tamlo-timer-start");
  start->signal_clicked().connect([answer, state] { answer.choose(state->choice()); });
  sheet->pack_start(*start, false, false);
  sheet->show_all();
  // Focus moves to the comment only when show reports that the sheet was shown, so typing can
  // start at once.
  if (answer.show(context, sheet)) state->comment->grab_focus();
}

}  // namespace tamlo::times
