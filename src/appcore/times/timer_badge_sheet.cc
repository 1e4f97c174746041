/*
 * Builds the sheet opened from the floating timer badge: a header with state dot, task name and
 * stopwatch, then optional paused and list-path lines, a billable switch that saves through
 * actions.billable, and the action rows. Everything shown comes from one TimerBadgeView computed
 * when the sheet opens, so nothing in it ticks afterwards. Each action row resolves a SheetAnswer
 * whose callback runs the matching TimerBadgeActions entry, and a dismissal runs nothing.
 */
#include "times/timer_badge_sheet.h"

#include <memory>
#include <utility>

#include "l10n/app_texts.h"
#include "pickers/sheet_answer_gtk.h"
#include "pickers/sheet_parts_widget.h"
#include "platform/log.h"
#include "theme/theme_css.h"
#include "times/state_dot_widget.h"
#include "times/timer_badge_view.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"

namespace tamlo::times {
namespace {

enum class SheetAction { goToTask, pauseResume, stop };

// A flat button holding an icon and a label that fills the remaining width; name becomes the
// widget name.
Gtk::Button* actionRow(const char* name, const char* icon, const std::string& label) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  row->set_name(name);
  row->set_relief(Gtk::RELIEF_NONE);
  row->get_style_context()->add_class(ui::kCssSheetRow);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  auto* text = Gtk::make_managed<Gtk::Label>(label);
  text->set_xalign(0);
  text->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  line->pack_start(*image, false, false);
  line->pack_start(*text, true, true);
  line->set_margin_start(6);
  row->add(*line);
  return row;
}

// The billable switch shows a new value at once and is disabled until the
// backend answers; a refused value flips back and is reported. Answers that
// come after the sheet closed touch nothing.
class BillableSwitch : public Gtk::Box {
 public:
  BillableSwitch(bool initial, std::function<platform::Task<bool>(bool)> save, std::function<void()> failed)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 22), save_(std::move(save)), failed_(std::move(failed)) {
    set_name("tamlo-timer-sheet-billable");
    set_margin_start(16);
    set_margin_end(16);
    icon_.set_from_icon_name("x-office-spreadsheet-symbolic", Gtk::ICON_SIZE_BUTTON);
    title_.set_text(ui::texts().billableTitle());
    title_.set_xalign(0);
    title_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
    switch_.set_active(initial);
    switch_.set_valign(Gtk::ALIGN_CENTER);
    switch_.set_name("tamlo-timer-sheet-billable-switch");
    // Every change of the active property comes through here, including those made by code, so
    // toggled has to filter out the ones to ignore.
    switch_.property_active().signal_changed().connect([this] { toggled(); });
    pack_start(icon_, false, false);
    pack_start(title_, true, true);
    pack_start(switch_, false, false);
  }

 private:
  void toggled() {
    // settingBack_ drops the signal raised by the revert below, so a refused value is not saved
    // again; busy_ drops changes while a save is in flight.
    if (settingBack_ || busy_) return;
    platform::spawn(save(switch_.get_active()), "timer billable");
  }
  platform::Task<void> save(bool value) {
    // The token is taken before the await; if the widget is destroyed while saving, it tells the
    // rest of the method to touch no member.
    auto alive = lifetime_.token();
    busy_ = true;
    switch_.set_sensitive(false);
    bool saved = false;
    try {
      // A missing save function counts as refused, and so does a throw, so the switch flips back
      // in both cases.
      saved = save_ ? co_await save_(value) : false;
    } catch (const std::exception& e) {
      log::error("TimeTracking", "billable not saved", e.what());
      saved = false;
    }
    if (!alive) co_return;
    busy_ = false;
    switch_.set_sensitive(true);
    if (saved) co_return;
    // For example, the user turns the switch on and the backend answers false: set_active(false)
    // raises the changed signal, toggled sees settingBack_ and returns, and then failed_ reports
    // the refusal.
    settingBack_ = true;
    switch_.set_active(!value);
    settingBack_ = false;
    if (failed_) failed_();
  }

  std::function<platform::Task<bool>(bool)> save_;
  std::function<void()> failed_;
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Switch switch_;
  bool busy_ = false, settingBack_ = false;
  platform::Lifetime lifetime_;
};

Gtk::Box* headerRow(const TimerBadgeView& view) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_margin_start(22);
  row->set_margin_end(22);
  auto* dot = Gtk::make_managed<StateDot>(view.paused);
  auto* name = Gtk::make_managed<Gtk::Label>(view.taskName);
  name->set_name("tamlo-timer-sheet-name");
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  Pango::AttrList attrs;
  auto big = Pango::Attribute::create_attr_scale(1.2);
  auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
  attrs.insert(big);
  attrs.insert(bold);
  name->set_attributes(attrs);
  auto* watch = Gtk::make_managed<Gtk::Label>(view.stopwatch);
  watch->set_name("tamlo-timer-sheet-stopwatch");
  watch->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textMuted));
  Pango::AttrList digits;
  // The tnum OpenType feature gives all digits the same width, so stopwatch values of the same
  // length take the same space.
  auto tnum = Pango::Attribute(pango_attr_font_features_new("tnum"));
  digits.insert(tnum);
  watch->set_attributes(digits);
  row->pack_start(*dot, false, false);
  row->pack_start(*name, true, true);
  row->pack_start(*watch, false, false);
  return row;
}

Gtk::Label* faintLine(const std::string& text, const char* name) {
  // Indented more than the header row, with the same end margin.
  auto* label = pickers::faintLabel(text, true);
  label->set_name(name);
  label->set_margin_start(42);
  label->set_margin_end(22);
  return label;
}

}  // namespace

void showTimerBadgeSheet(Gtk::Widget& context, platform::Clock& clock, const models::TimeEntry& entry,
                         const TimerBadgeActions& actions) {
  auto* shell = widgets::AppShell::of(context);
  // Without a shell there is nowhere to show the sheet or its snack bar, so nothing opens and no
  // action runs.
  if (!shell) return;
  const TimerBadgeView view = TimerBadgeView::of(entry, clock.nowMs());
  const std::string taskId = entry.taskId;
  pickers::SheetAnswer<SheetAction> answer(
      [actions, taskId, paused = view.paused](std::optional<SheetAction> a) {
        if (!a) return;
        switch (*a) {
          case SheetAction::goToTask:
            if (actions.goToTask) actions.goToTask(taskId);
            break;
          case SheetAction::pauseResume:
            // An unset action is skipped, as for the other rows.
            if (auto& run = paused ? actions.resume : actions.pause) run();
            break;
          case SheetAction::stop:
            if (actions.stop) actions.stop();
            break;
        }
      });
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  sheet->set_name("tamlo-timer-sheet");
  sheet->set_margin_top(14);
  sheet->set_margin_bottom(8);
  sheet->pack_start(*headerRow(view), false, false);
  if (view.paused)
    sheet->pack_start(*faintLine(ui::texts().timerPaused(), "tamlo-timer-sheet-paused"), false, false);
  if (view.listPath) sheet->pack_start(*faintLine(*view.listPath, "tamlo-timer-sheet-path"), false, false);
  // Captures the shell pointer; BillableSwitch calls this only when the widget is still alive
  // after a refused save.
  auto failed = [shell] {
    widgets::SnackBar bar;
    bar.text = ui::texts().timerBillableSaveFailed();
    shell->snackBars().show(std::move(bar));
  };
  // view.billable gives the switch its start value, which is false when the entry has none.
  sheet->pack_start(*Gtk::make_managed<BillableSwitch>(view.billable, actions.billable, failed), false,
                    false);
  struct Row {
    SheetAction action;
    const char* name;
    const char* icon;
    std::string label;
  };
  // The order here is the order on screen: go to task, pause or resume, stop.
  const Row rows[] = {
      {SheetAction::goToTask, "tamlo-timer-sheet-go", "document-open-symbolic", ui::texts().timerGoToTask()},
      {SheetAction::pauseResume, "tamlo-timer-sheet-pause-resume",
       view.paused ? "media-playback-start-symbolic" : "media-playback-pause-symbolic",
       view.paused ? ui::texts().timerResume() : ui::texts().timerPause()},
      {SheetAction::stop, "tamlo-timer-sheet-stop", "media-playback-stop-symbolic", ui::texts().timerStop()},
  };
  for (const auto& r : rows) {
    auto* button = actionRow(r.name, r.icon, r.label);
    // Each button holds its own copy of answer and chooses its own action.
    button->signal_clicked().connect([answer, a = r.action] { answer.choose(a); });
    sheet->pack_start(*button, false, false);
  }
  sheet->show_all();
  answer.show(context, sheet);
}

}  // namespace tamlo::times
