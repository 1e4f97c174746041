/*
 * Builds the billable sheet as a managed box of a title and one row per option, hands it to
 * SheetAnswer to show, and wraps it in a node-level helper that works out the inherited value and
 * writes the choice back.
 */
#include "pickers/billable_sheet.h"

#include "l10n/app_texts.h"
#include "pickers/sheet_answer_gtk.h"
#include "pickers/sheet_parts_widget.h"
#include "theme/theme_css.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::pickers {

void showBillablePicker(Gtk::Widget& context, std::optional<bool> current, bool inherited,
                        std::function<void(std::optional<BillableChoice>)> done) {
  SheetAnswer<BillableChoice> answer(std::move(done));
  auto* sheet = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2);
  Gtk::manage(sheet);
  sheet->set_name("tamlo-billable-sheet");
  sheet->set_margin_top(8);
  auto* title = faintLabel(ui::texts().billablePickTitle(), true);
  title->set_margin_start(16);
  title->set_margin_bottom(6);
  sheet->pack_start(*title, false, false);
  int i = 0;
  for (const auto& option : billableOptions(ui::texts(), current, inherited)) {
    auto* row = optionRow("tamlo-billable-option-" + std::to_string(i++), option.selected, option.title,
                          option.subtitle);
    // Each row captures a copy of answer and its option's value; choosing passes that value, which
    // is none for inherit.
    row->signal_clicked().connect([answer, value = option.value] { answer.choose(BillableChoice{value}); });
    sheet->pack_start(*row, false, false);
  }
  answer.show(context, sheet);
}

void pickAndApplyBillable(Gtk::Widget& context, TodoNodePtr node, TodoNodePtr root,
                          std::function<void(bool changed)> done) {
  if (!node) {
    if (done) done(false);
    return;
  }
  // Without a root the inherited value is taken as no.
  const bool inherited = root ? inheritedBillable(*root, node->id) : false;
  showBillablePicker(context, node->billable, inherited,
                     [node, done = std::move(done)](std::optional<BillableChoice> choice) {
                       // Runs when the sheet answers; a dismissal arrives as no choice and so
                       // reports false.
                       const bool changed = applyBillable(*node, choice);
                       if (done) done(changed);
                     });
}

}  // namespace tamlo::pickers
