/*
 * Builds the recurrence sheet from GTK widgets around one RecurrenceChoice that holds all of its
 * state. Every control changes that choice through update, and the whole column and footer are
 * then built anew on the next idle pass. The column holds the seven preset rows, the custom editor
 * while the preset is custom, and the rule options (the from-completion switch, the assignee reset
 * for team tasks, the next date) whenever the choice yields a rule. Apply answers through
 * SheetAnswer with the choice's rule, and cancel answers none. pickAndApplyRecurrence seeds the
 * sheet from a task and writes the pick back with applyRecurrence.
 */
#include "pickers/recurrence_sheet.h"

#include "l10n/app_texts.h"
#include "pickers/recurrence_text.h"
#include "pickers/sheet_answer_gtk.h"
#include "pickers/sheet_parts_widget.h"
#include "platform/task.h"
#include "theme/theme_css.h"

namespace tamlo::pickers {

namespace {

// Rows are built in this order, and each row's name carries the enum's integer value, so custom's
// row is named "tamlo-recur-preset-6" only while custom stays the seventh enumerator.
constexpr RecurPreset kPresets[] = {RecurPreset::none,   RecurPreset::daily,   RecurPreset::workdays,
                                    RecurPreset::weekly, RecurPreset::monthly, RecurPreset::yearly,
                                    RecurPreset::custom};
// The unit menu lists its rows in this order, and the editor selects a row by the RecurFreq's
// integer value and maps a chosen row back through this array. The row order must therefore match
// RecurFreq's numbering.
constexpr RecurFreq kFreqs[] = {RecurFreq::daily, RecurFreq::weekly, RecurFreq::monthly, RecurFreq::yearly};

// A row of segments, one selected; tests find them by the row's name.
Gtk::Box* segments(const std::string& name, const std::vector<std::string>& labels, int selected,
                   std::function<void(int)> onPick) {
  // Homogeneous, so each segment gets the same width whatever its label's length.
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  row->set_homogeneous(true);
  for (size_t i = 0; i < labels.size(); ++i) {
    auto* b = Gtk::make_managed<Gtk::Button>();
    auto* label = Gtk::make_managed<Gtk::Label>(labels[i]);
    // Ellipsizing keeps a long translated label from widening the whole row.
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    b->add(*label);
    b->set_name("tamlo-segment");
    // Only the segment at the selected index gets the class; an index outside the labels (for
    // example -1) marks none.
    if (static_cast<int>(i) == selected) b->get_style_context()->add_class("selected");
    // Each button keeps its own copy of the callback and its own index, so a click reports the
    // position of that segment, for example 2 for the third.
    b->signal_clicked().connect([onPick, i] { onPick(static_cast<int>(i)); });
    row->pack_start(*b, true, true);
  }
  row->set_name(name);
  return row;
}

// The sheet widget: it owns the choice, the two boxes that get refilled, and a copy of the answer
// that shares its state with the caller's.
class RecurrenceSheet : public Gtk::Box {
 public:
  // The choice starts from the stored rule and the anchor. answer_ is a copy of the SheetAnswer
  // made in showRecurrencePicker, and copies share one state, so choosing here finishes the
  // caller's answer.
  RecurrenceSheet(RecurrenceSheetArgs args, SheetAnswer<RecurrencePick> answer)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
        choice_(args.initial, args.anchor),
        ownedByTeam_(args.ownedByTeam),
        resetDefault_(args.resetAssigneeDefault),
        answer_(std::move(answer)) {
    set_name("tamlo-recurrence-sheet");
    // The column never scrolls sideways; it grows to its natural height up to 560 pixels and
    // scrolls vertically beyond that.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_height(560);
    scroller_.add(column_);
    pack_start(scroller_, true, true);
    // Cancel and apply stay in sight however long the column gets.
    pack_start(footer_, false, false);
    // The first build; every later build comes from update.
    rebuild();
  }

 private:
  // Controls change the choice and the sheet is built again after the
  // click has ended (the clicked control is replaced).
  void update(std::function<void(RecurrenceChoice&)> change) {
    // The change lands in the choice at once, but rebuilding waits for an idle pass, because a
    // rebuild destroys the control whose click handler is still running.
    change(choice_);
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      // Rebuild only while the lifetime token reports the sheet alive, so a sheet torn down before
      // the idle pass is never touched.
      if (alive) rebuild();
    });
  }

  void rebuild() {
    // Each pass builds everything anew, so both boxes are emptied first; otherwise the new rows
    // would land after the old ones.
    for (auto* child : column_.get_children()) column_.remove(*child);
    for (auto* child : footer_.get_children()) footer_.remove(*child);
    const auto& t = ui::texts();
    auto* heading = faintLabel(t.recurTitle(), true);
    heading->set_margin_start(16);
    heading->set_margin_top(8);
    column_.pack_start(*heading, false, false);
    for (RecurPreset p : kPresets) {
      // The row is marked selected when its preset is the choice's; its label can depend on the
      // anchor, for example naming the anchor's weekday.
      auto* row = optionRow("tamlo-recur-preset-" + std::to_string(static_cast<int>(p)), choice_.preset == p,
                            presetLabel(t, p, choice_.anchor()));
      // A click only records the preset; the rule itself is derived later by choice_.rule().
      row->signal_clicked().connect([this, p] { update([p](RecurrenceChoice& c) { c.preset = p; }); });
      column_.pack_start(*row, false, false);
    }
    // The custom editor appears only for the custom preset, while the rule options appear for any
    // preset whose rule is not empty, so none shows neither.
    if (choice_.preset == RecurPreset::custom) buildCustom();
    if (auto rule = choice_.rule()) buildRuleOptions(*rule);
    buildButtons();
    // The footer shows itself in buildButtons; the column needs its own show_all because its
    // children were just created.
    column_.show_all();
  }

  void buildCustom() {
    const auto& t = ui::texts();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    box->set_name("tamlo-recur-custom");
    box->set_margin_start(44);
    box->set_margin_end(16);
    box->set_margin_bottom(8);
    auto* every = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* minus = Gtk::make_managed<Gtk::Button>("\xE2\x88\x92");
    minus->set_name("tamlo-recur-minus");
    // Sensitivity follows the limits: at interval 1 the minus button is greyed, and at 99 the plus
    // button is.
    minus->set_sensitive(choice_.canDecrease());
    minus->signal_clicked().connect([this] { update([](RecurrenceChoice& c) { c.decrease(); }); });
    auto* plus = Gtk::make_managed<Gtk::Button>("+");
    plus->set_name("tamlo-recur-plus");
    plus->set_sensitive(choice_.canIncrease());
    plus->signal_clicked().connect([this] { update([](RecurrenceChoice& c) { c.increase(); }); });
    auto* freq = Gtk::make_managed<Gtk::ComboBoxText>();
    freq->set_name("tamlo-recur-freq");
    // The unit labels take the interval so that their plural forms follow it, e.g. interval 3
    // gives the texts' plural of weeks.
    for (RecurFreq f : kFreqs) freq->append(unitLabel(t, f, choice_.interval()));
    // The active row is set before the changed handler is connected, so setting it does not itself
    // trigger an update and another rebuild.
    freq->set_active(static_cast<int>(choice_.freq));
    freq->signal_changed().connect([this, freq] {
      const int i = freq->get_active_row_number();
      // The row number is -1 when nothing is active; the upper bound 4 is the size of kFreqs.
      if (i >= 0 && i < 4) update([f = kFreqs[i]](RecurrenceChoice& c) { c.freq = f; });
    });
    auto* everyLabel = Gtk::make_managed<Gtk::Label>(t.recurIntervalLabel());
    everyLabel->set_name("tamlo-recur-every");
    auto* interval = Gtk::make_managed<Gtk::Label>();
    interval->set_name("tamlo-recur-interval");
    // Only digits go into the markup, so nothing needs escaping.
    interval->set_markup("<b>" + std::to_string(choice_.interval()) + "</b>");
    // Two characters fit every interval up to 99, so the row does not shift as the number changes.
    interval->set_width_chars(2);
    every->pack_start(*everyLabel, false, false);
    every->pack_start(*minus, false, false);
    every->pack_start(*interval, false, false);
    every->pack_start(*plus, false, false);
    every->pack_start(*freq, true, true);
    box->pack_start(*every, false, false);
    // The weekday chips exist only for a weekly rule.
    if (choice_.freq == RecurFreq::weekly) {
      auto* days = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      days->set_homogeneous(true);
      days->set_name("tamlo-recur-days");
      // Weekdays run from 1 for Monday to 7, the numbering the choice stores.
      for (int w = 1; w <= 7; ++w) {
        auto* chip = Gtk::make_managed<Gtk::Button>(weekdayShort(t, w));
        chip->set_name("tamlo-segment");
        if (choice_.weekdays().contains(w)) chip->get_style_context()->add_class("selected");
        // The choice decides whether the day may be removed: it keeps at least one day selected.
        chip->signal_clicked().connect(
            [this, w] { update([w](RecurrenceChoice& c) { c.toggleWeekday(w); }); });
        days->pack_start(*chip, true, true);
      }
      box->pack_start(*days, false, false);
    }
    if (choice_.freq == RecurFreq::monthly) {
      std::vector<std::string> labels;
      // The segments follow MonthMode's declaration order day, nth, last, so a segment's index
      // casts straight back into the mode it shows.
      for (MonthMode m : {MonthMode::day, MonthMode::nth, MonthMode::last})
        labels.push_back(monthModeLabel(t, m, choice_.anchor()));
      box->pack_start(
          *segments("tamlo-recur-month", labels, static_cast<int>(choice_.monthMode),
                    [this](int i) {
                      update([i](RecurrenceChoice& c) { c.monthMode = static_cast<MonthMode>(i); });
                    }),
          false, false);
    }
    column_.pack_start(*box, false, false);
  }

  // Options that apply to any rule: counting from completion, the assignee reset for team tasks,
  // and the first date the rule gives.
  void buildRuleOptions(const Recurrence& rule) {
    const auto& t = ui::texts();
    auto* sep = Gtk::make_managed<Gtk::Separator>();
    sep->set_margin_top(4);
    column_.pack_start(*sep, false, false);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    line->set_margin_start(16);
    line->set_margin_end(16);
    line->set_margin_top(6);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto* title = Gtk::make_managed<Gtk::Label>(t.recurFromCompletion());
    title->set_xalign(0);
    title->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
    texts->pack_start(*title, false, false);
    texts->pack_start(*faintLabel(t.recurFromCompletionHint(), true), false, false);
    auto* toggle = Gtk::make_managed<Gtk::Switch>();
    toggle->set_name("tamlo-recur-completion");
    // Set before the handler is connected, so the initial state does not cause an update.
    toggle->set_active(choice_.fromCompletion);
    toggle->set_valign(Gtk::ALIGN_CENTER);
    // The new state is read when the switch changes and copied into the change, which runs before
    // the deferred rebuild.
    toggle->property_active().signal_changed().connect([this, toggle] {
      update([on = toggle->get_active()](RecurrenceChoice& c) { c.fromCompletion = on; });
    });
    line->pack_start(*texts, true, true);
    line->pack_start(*toggle, false, false);
    column_.pack_start(*line, false, false);
    // The reset choice is offered only for tasks owned by a team.
    if (ownedByTeam_) {
      auto* heading = faintLabel(t.recurResetAssignee(), true);
      heading->set_margin_start(16);
      heading->set_margin_top(8);
      column_.pack_start(*heading, false, false);
      // The first segment names the current setting, so the user sees what "default" would mean.
      const std::string def = resetDefault_ ? t.billableYesShort() : t.billableNoShort();
      // An unset choice selects segment 0 (follow the setting), true selects 1 and false selects
      // 2.
      const int selected = !choice_.resetAssignee ? 0 : (*choice_.resetAssignee ? 1 : 2);
      auto* seg =
          segments("tamlo-recur-reset", {t.recurResetDefault(def), t.billableYesShort(), t.billableNoShort()},
                   selected, [this](int i) {
                     update([i](RecurrenceChoice& c) {
                       // The inverse of the mapping above: 0 clears the choice, 1 stores true, 2
                       // stores false.
                       c.resetAssignee = i == 0 ? std::nullopt : std::optional<bool>(i == 1);
                     });
                   });
      seg->set_margin_start(16);
      seg->set_margin_end(16);
      column_.pack_start(*seg, false, false);
    }
    // The line shows the first date the current rule gives at or after the anchor, so it changes
    // with every rebuild.
    auto* next = Gtk::make_managed<Gtk::Label>(nextDateLine(t, rule, choice_.anchor()));
    next->set_name("tamlo-recur-next");
    next->set_xalign(0);
    next->set_margin_start(16);
    next->set_margin_top(10);
    next->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textMuted));
    column_.pack_start(*next, false, false);
  }

  // The buttons go into the footer, outside the scroller, and are rebuilt with the rest on each
  // pass.
  void buildButtons() {
    const auto& t = ui::texts();
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_halign(Gtk::ALIGN_END);
    row->set_margin_top(8);
    row->set_margin_end(8);
    auto* cancel = Gtk::make_managed<Gtk::Button>(t.cancel());
    cancel->set_name("tamlo-recur-cancel");
    cancel->set_relief(Gtk::RELIEF_NONE);
    // Cancel answers none; the answer arrives after this click has ended.
    cancel->signal_clicked().connect([this] { answer_.cancel(); });
    auto* apply = Gtk::make_managed<Gtk::Button>(t.recurApply());
    apply->set_name("tamlo-recur-apply");
    apply->get_style_context()->add_class(theme::kCssRaisedButton);
    // Apply takes the rule as it stands at the click; an empty rule means "does not repeat", which
    // differs from a dismissed sheet that gives no pick.
    apply->signal_clicked().connect([this] { answer_.choose(RecurrencePick{choice_.rule()}); });
    row->pack_start(*cancel, false, false);
    row->pack_start(*apply, false, false);
    footer_.pack_start(*row, false, false);
    footer_.show_all();
  }

  // The only state the controls change; every widget is derived from it on each rebuild.
  RecurrenceChoice choice_;
  bool ownedByTeam_;
  bool resetDefault_;
  SheetAnswer<RecurrencePick> answer_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL, 0};
  // As the last member it is destroyed first, before the boxes and the choice.
  platform::Lifetime lifetime_;
};

}  // namespace

// The sheet receives a copy of the answer; show hands it to the shell or, without a shell, deletes
// it and answers none.
void showRecurrencePicker(Gtk::Widget& context, RecurrenceSheetArgs args,
                          std::function<void(std::optional<RecurrencePick>)> done) {
  SheetAnswer<RecurrencePick> answer(std::move(done));
  answer.show(context, Gtk::make_managed<RecurrenceSheet>(std::move(args), answer));
}

// Reads the task, opens the sheet and writes the pick back; done reports whether the task changed.
void pickAndApplyRecurrence(Gtk::Widget& context, TodoNodePtr node, int64_t nowMs, bool resetAssigneeDefault,
                            std::function<void(bool changed)> done) {
  // A null node answers false at once and opens no sheet.
  if (!node) {
    if (done) done(false);
    return;
  }
  RecurrenceSheetArgs args;
  // A stored text that does not parse gives no initial rule, so the sheet opens as if no rule were
  // stored.
  args.initial = Recurrence::tryParse(node->recurrence);
  args.anchor = recurrenceAnchorFor(*node, nowMs);
  // A task with an owning team gets the assignee-reset choice.
  args.ownedByTeam = node->ownerTeamId.has_value();
  args.resetAssigneeDefault = resetAssigneeDefault;
  // The callback keeps the anchor the sheet showed, so the due time moves relative to the dates
  // the user saw.
  showRecurrencePicker(
      context, args,
      [node, anchor = args.anchor, done = std::move(done)](std::optional<RecurrencePick> pick) {
        // A dismissed sheet gives no pick and so reports false; otherwise applyRecurrence decides,
        // returning false when the stored text stays the same.
        const bool changed = pick && applyRecurrence(*node, pick->rule, anchor);
        if (done) done(changed);
      });
}

}  // namespace tamlo::pickers
