/*
 * Builds the sheet for adding or editing one time entry. A shared Sheet holds the state (span,
 * chosen task, billable choice, saving flag) and raw pointers to its widgets. Widget handlers
 * reach it through weak pointers, and refresh redraws cells, the duration warning, the billable
 * hint and Save's sensitivity after every change. fillPicker switches between the chosen task's
 * card and a search list. save and removeEntry are coroutines that call the entry service, then
 * reload the caller and close the shell's sheet. The shell's close callback marks the sheet
 * closed.
 */
#include "times_pane/entry_sheet.h"

#include <sigc++/adaptors/track_obj.h>
#include <cstdio>
#include <memory>

#include "l10n/app_texts.h"
#include "l10n/duration_text.h"
#include "pickers/month_calendar_widget.h"
#include "pickers/sheet_parts_widget.h"
#include "theme/theme_css.h"
#include "times_pane/labels.h"
#include "times_pane/row_look.h"
#include "times_pane/row_paint_gtk.h"
#include "widgets/app_shell.h"
#include "widgets/snack_bar.h"

namespace tamlo::times_pane {

namespace {

// Colours a widget by adding the CSS foreground class of the palette role.
void addRole(Gtk::Widget& w, theme::PaletteRole role) {
  w.get_style_context()->add_class(theme::cssForegroundClass(role));
}

// Zero-padded 24-hour clock, e.g. 09:05.
std::string clockText(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
  return buf;
}

// Strips spaces, tabs and line breaks at both ends; an all-blank comment becomes empty, and save
// then leaves the comment unset.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n\r") - b + 1);
}

// Everything the open sheet holds; the widgets read and write it.
struct Sheet : std::enable_shared_from_this<Sheet> {
  // An entry in args means edit mode; without one the sheet adds a new entry.
  EntrySheetArgs args;
  // Cleared by the shell's close callback; save and delete test it, so a sheet that is already
  // gone never closes whatever sheet the shell shows by then.
  bool open = true;
  EntrySpan span;
  std::optional<TaskOption> task;
  BillableSwitch billable;
  // True while a save awaits the service; canSave and the Delete button read it, so a second click
  // cannot start another write.
  bool saving = false;
  // When true, the chosen task is shown as the search list instead of its card.
  bool pickerEditing = false;
  bool showDone = false;
  std::unique_ptr<DateLabels> labels;
  widgets::AppShell* shell = nullptr;
  // Tokens are taken at the start of each coroutine and tested after its awaits; a false token
  // ends it without touching the sheet.
  platform::Lifetime lifetime;

  Gtk::Box* pickerSlot = nullptr;
  Gtk::Button* dateCell = nullptr;
  Gtk::Button* fromCell = nullptr;
  Gtk::Button* toCell = nullptr;
  Gtk::Label* durationLine = nullptr;
  Gtk::TextView* comment = nullptr;
  Gtk::Switch* billableSwitch = nullptr;
  Gtk::Label* billableHint = nullptr;
  Gtk::Button* save = nullptr;
  Gtk::Button* remove = nullptr;
  // Set around refresh's own set_active call, so the switch's change handler does not record that
  // call as the user's choice.
  bool syncing = false;

  void refresh();
  void fillPicker();
  // Without a shell there is nowhere to show the message, so it is dropped.
  void toast(const std::string& text) {
    if (!shell) return;
    widgets::SnackBar bar;
    bar.text = text;
    widgets::showSnackBarSafely(&shell->snackBars(), std::move(bar));
  }
};

void setCell(Gtk::Button* cell, const std::string& text) {
  // pickCell gives every cell a Label child; the cast skips a cell with any other child.
  if (auto* label = dynamic_cast<Gtk::Label*>(cell->get_child())) label->set_text(text);
}

void Sheet::refresh() {
  const auto& t = ui::texts();
  const LocalTime start = args.zone.toLocal(span.start);
  setCell(dateCell, labels->sheetDate(start.day));
  setCell(fromCell, clockText(start));
  // An end on a later day says so in its cell ("01:00 +1").
  const int laterDays = endDayOffset(span, args.zone);
  setCell(toCell,
          clockText(args.zone.toLocal(span.end)) + (laterDays > 0 ? " +" + std::to_string(laterDays) : ""));
  const SpanNotice notice = spanNotice(span, args.zone);
  const std::string duration = t.timesFieldDuration(l10n::formatDuration(t, span.seconds()));
  // A span over midnight or of many hours is called out before Save, so a
  // mistyped end (14:00 to 13:00 is 23 h) is never stored unseen.
  if (notice == SpanNotice::endNotAfterStart)
    durationLine->set_text("\u26A0 " + t.timesEndAfterStartWarning());
  else
    durationLine->set_text(notice == SpanNotice::longOrNextDay ? "\u26A0 " + duration : duration);
  auto style = durationLine->get_style_context();
  // The classes are swapped so the line carries exactly one of muted or warning at a time.
  if (notice == SpanNotice::plain) {
    style->remove_class("tamlo-times-warning");
    style->add_class(theme::cssForegroundClass(theme::PaletteRole::textMuted));
  } else {
    style->remove_class(theme::cssForegroundClass(theme::PaletteRole::textMuted));
    style->add_class("tamlo-times-warning");
  }
  // The guard makes the programmatic set_active leave billable untouched.
  syncing = true;
  billableSwitch->set_active(billable.value);
  syncing = false;
  // The hint appears only once a task is chosen and shows that task's own billable default.
  billableHint->set_visible(task.has_value());
  if (task)
    billableHint->set_text(t.billableSuggested(task->billable ? t.billableYesShort() : t.billableNoShort()));
  // Save needs a chosen task, a span canSave accepts and no save in flight; Delete only needs no
  // save in flight, and it is null in add mode.
  save->set_sensitive(canSave(task.has_value(), span, saving));
  if (remove) remove->set_sensitive(!saving);
}

// A task as a card: the row look with the list's tint and bar, the title and
// the list path in the list's colour; the chosen task's card ends in a pen.
Gtk::Widget* optionCard(const Sheet& s, const TaskOption& o, std::optional<theme::Argb> color, bool compact) {
  auto* card = Gtk::make_managed<Gtk::EventBox>();
  // The row is painted only when the caller passed a theme; otherwise the card keeps the default
  // look.
  if (s.args.theme) paintEntryRow(*card, *s.args.theme, color, false);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // The start margin is 4 px more than the end margin. Compact cards (search results) use 12, the
  // chosen task's card 14.
  box->set_margin_start(4 + (compact ? 12 : 14));
  box->set_margin_end(compact ? 12 : 14);
  box->set_margin_top(compact ? 8 : 12);
  box->set_margin_bottom(compact ? 8 : 12);
  // A done task gets a check mark before its title, and the whole line is dimmed to half opacity
  // below.
  auto* title = Gtk::make_managed<Gtk::Label>((o.isDone ? "\u2713  " : "") + o.title);
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->get_style_context()->add_class(compact ? "tamlo-times-card-title-compact"
                                                : "tamlo-times-card-title");
  addRole(*title, theme::PaletteRole::textStrong);
  box->pack_start(*title, false, false);
  if (o.context.listHierarchy) {
    auto* sub = Gtk::make_managed<Gtk::Label>(*o.context.listHierarchy);
    sub->set_xalign(0);
    sub->set_ellipsize(Pango::ELLIPSIZE_END);
    sub->get_style_context()->add_class(compact ? "tamlo-times-card-sub-compact" : "tamlo-times-card-sub");
    // With a theme, the list colour is checked against the row look's entry colour; if none is
    // readable, or there is no theme, the path falls back to the faint palette role.
    const auto readable =
        s.args.theme ? readableListColor(color, rowLook(s.args.theme->palette()).entry) : std::nullopt;
    if (readable) {
      colorText(*sub, *readable);
      sub->set_opacity(0.75);
    } else {
      addRole(*sub, theme::PaletteRole::textFaint);
    }
    box->pack_start(*sub, false, false);
  }
  line->pack_start(*box, true, true);
  // Only the chosen task's card gets the pen, showing that a click opens the search.
  if (!compact) {
    auto* pen = Gtk::make_managed<Gtk::Image>();
    pen->set_from_icon_name("document-edit-symbolic", Gtk::ICON_SIZE_BUTTON);
    pen->set_name("tamlo-times-task-card-pen");
    pen->set_margin_end(12);
    addRole(*pen, theme::PaletteRole::textFaint);
    line->pack_start(*pen, false, false);
  }
  if (o.isDone) line->set_opacity(0.5);
  card->add(*line);
  return card;
}

std::optional<theme::Argb> optionColor(const Sheet& s, const TaskOption& o) {
  // The colour comes from the task's own id first, then its root list's id; with neither in the
  // map the card stays uncoloured.
  if (auto it = s.args.colors.find(o.id); it != s.args.colors.end()) return it->second;
  if (o.context.rootListId)
    if (auto it = s.args.colors.find(*o.context.rootListId); it != s.args.colors.end()) return it->second;
  return std::nullopt;
}

void fillMatches(const std::shared_ptr<Sheet>& s, Gtk::Box& list, const std::string& query) {
  // Earlier results are removed before each search, so the list only ever shows the current
  // query's matches.
  for (auto* child : list.get_children()) list.remove(*child);
  const auto matches = matchingOptions(s->args.options, query, s->showDone);
  // No match shows a single "no tasks found" label instead of an empty list.
  if (matches.empty()) {
    auto* none = Gtk::make_managed<Gtk::Label>(ui::texts().noTasksFound());
    none->set_name("tamlo-times-no-tasks");
    addRole(*none, theme::PaletteRole::textFaint);
    list.pack_start(*none, false, false);
  }
  // Buttons hold the sheet weakly, so a result list left on screen does not keep a closed sheet
  // alive.
  std::weak_ptr<Sheet> weak = s;
  for (const TaskOption* o : matches) {
    auto* b = Gtk::make_managed<Gtk::Button>();
    b->set_name("tamlo-times-option-" + o->id);
    b->set_relief(Gtk::RELIEF_NONE);
    b->get_style_context()->add_class("tamlo-times-card");
    b->add(*optionCard(*s, *o, optionColor(*s, *o), true));
    // The option is copied into the handler, so it stays valid without the pointer into
    // args.options.
    b->signal_clicked().connect([weak, option = *o] {
      // Rebuilding the picker destroys this button: after the click.
      Glib::signal_idle().connect_once([weak, option] {
        auto sheet = weak.lock();
        if (!sheet) return;
        sheet->task = option;
        // The billable state learns of the new task before refresh copies billable.value into the
        // switch.
        sheet->billable.chooseTask(option);
        // Leaving edit mode makes fillPicker show the new task's card instead of the search list.
        sheet->pickerEditing = false;
        sheet->fillPicker();
        sheet->refresh();
      });
    });
    list.pack_start(*b, false, false);
  }
  list.show_all();
}

void Sheet::fillPicker() {
  for (auto* child : pickerSlot->get_children()) pickerSlot->remove(*child);
  // fillMatches needs the shared pointer to hand weak ones to its result buttons; the search and
  // toggle handlers keep this copy.
  auto self = shared_from_this();
  // A chosen task is shown as a card unless the user has clicked it to search again; with no task
  // the search list shows at once.
  if (task && !pickerEditing) {
    auto* card = Gtk::make_managed<Gtk::Button>();
    card->set_name("tamlo-times-task-card");
    card->set_relief(Gtk::RELIEF_NONE);
    card->get_style_context()->add_class("tamlo-times-card");
    card->add(*optionCard(*this, *task, optionColor(*this, *task), false));
    // The rebuild waits for idle because fillPicker removes this very card; the idle holds only a
    // weak pointer, so a sheet closed meanwhile is skipped.
    card->signal_clicked().connect([this] {
      Glib::signal_idle().connect_once([weak = weak_from_this()] {
        if (auto s = weak.lock()) {
          s->pickerEditing = true;
          s->fillPicker();
        }
      });
    });
    pickerSlot->pack_start(*card, false, false);
    pickerSlot->show_all();
    return;
  }
  auto* search = Gtk::make_managed<Gtk::SearchEntry>();
  search->set_name("tamlo-times-task-search");
  search->set_placeholder_text(ui::texts().searchTaskHint());
  auto* toggle = Gtk::make_managed<Gtk::CheckButton>(ui::texts().showCompletedTasks());
  toggle->set_name("tamlo-times-show-done");
  toggle->set_active(showDone);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The result list grows from 120 to 180 px with its content and scrolls beyond that.
  scroller->set_min_content_height(120);
  scroller->set_max_content_height(180);
  scroller->set_propagate_natural_height(true);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  scroller->add(*list);
  search->signal_search_changed().connect(
      [self, search, list] { fillMatches(self, *list, search->get_text()); });
  toggle->signal_toggled().connect([self, toggle, search, list] {
    self->showDone = toggle->get_active();
    fillMatches(self, *list, search->get_text());
  });
  pickerSlot->pack_start(*search, false, false);
  pickerSlot->pack_start(*toggle, false, false);
  pickerSlot->pack_start(*scroller, false, false);
  // The list starts filled for an empty query, before the user types anything.
  fillMatches(self, *list, "");
  pickerSlot->show_all();
  // Focus moves to the search only when the user opened it from the card, not when a new sheet
  // opens without a task.
  if (pickerEditing) search->grab_focus();
}

// Builds a faint caption above a button whose only child is the value label; setCell relies on
// that child being a Label.
Gtk::Button* pickCell(Gtk::Box& row, const std::string& label, const char* name) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  column->pack_start(*pickers::faintLabel(label, true), false, false);
  auto* cell = Gtk::make_managed<Gtk::Button>();
  cell->set_name(name);
  auto* value = Gtk::make_managed<Gtk::Label>();
  value->set_xalign(0);
  value->get_style_context()->add_class("tamlo-times-pick-value");
  addRole(*value, theme::PaletteRole::textStrong);
  cell->add(*value);
  column->pack_start(*cell, false, false);
  row.pack_start(*column, true, true);
  return cell;
}

// Gone once closed. Tracked: a window that goes first takes it along, and
// the idle must not touch it then.
void dropWhenClosed(Gtk::Popover& pop) {
  // The idle is tied to the popover by track_obj, so it is dropped if the popover is destroyed
  // first, e.g. along with its window.
  pop.signal_closed().connect([&pop] {
    Glib::signal_idle().connect_once(
        sigc::track_obj([&pop] { gtk_widget_destroy(GTK_WIDGET(pop.gobj())); }, pop));
  });
}

// A popover with the hour and minute; OK applies them.
void askTime(Gtk::Widget& relativeTo, int hour, int minute, std::function<void(int, int)> done) {
  auto* pop = Gtk::make_managed<Gtk::Popover>(relativeTo);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  box->set_margin_start(8);
  box->set_margin_end(8);
  box->set_margin_top(8);
  box->set_margin_bottom(8);
  // Hours run 0 to 23 and minutes 0 to 59, both wrapping around; minutes page in steps of 5.
  auto* h = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(hour, 0, 23, 1, 1), 1, 0);
  auto* m = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(minute, 0, 59, 1, 5), 1, 0);
  h->set_name("tamlo-times-hour");
  m->set_name("tamlo-times-minute");
  h->set_wrap(true);
  m->set_wrap(true);
  auto* ok = Gtk::make_managed<Gtk::Button>(ui::texts().done());
  ok->set_name("tamlo-times-time-ok");
  box->pack_start(*h, false, false);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(":"), false, false);
  box->pack_start(*m, false, false);
  box->pack_start(*ok, false, false);
  pop->add(*box);
  ok->signal_clicked().connect([pop, h, m, done] {
    // update commits digits typed but not yet confirmed, so OK applies what the user sees.
    h->update();
    m->update();
    done(h->get_value_as_int(), m->get_value_as_int());
    // Closing fires the closed signal, and dropWhenClosed then destroys the popover in an idle.
    pop->popdown();
  });
  dropWhenClosed(*pop);
  pop->show_all();
  pop->popup();
}

// As the pane's calendar does, whatever the language's custom.
constexpr int kMondayFirst = 2;

void askDate(Gtk::Widget& relativeTo, const Day& day, const Day& today, std::function<void(Day)> done) {
  auto* pop = Gtk::make_managed<Gtk::Popover>(relativeTo);
  // Days up to tomorrow can be picked; later days cannot.
  const Day last = addDays(today, 1);
  auto* calendar = Gtk::make_managed<pickers::MonthCalendar>(
      ui::texts(), pickers::DayRange{{2020, 1, 1}, {last.year, last.month, last.day}},
      pickers::CalendarDay{today.year, today.month, today.day}, kMondayFirst);
  calendar->set_name("tamlo-times-date-picker");
  calendar->select({day.year, day.month, day.day});
  // Picking a day applies it and closes the popover at once; there is no OK step.
  calendar->signalSelected().connect([pop, calendar, done] {
    const auto d = calendar->selected();
    done(Day{d.year, d.month, d.day});
    pop->popdown();
  });
  pop->add(*calendar);
  dropWhenClosed(*pop);
  pop->show_all();
  pop->popup();
}

platform::Task<void> save(std::shared_ptr<Sheet> s) {
  // The token is taken before the first await, so the check after the service call can see if the
  // sheet is gone.
  auto alive = s->lifetime.token();
  // refresh with saving set disables Save and Delete while the request is out.
  s->saving = true;
  s->refresh();
  auto& a = s->args;
  const std::string comment = trimmed(s->comment->get_buffer()->get_text());
  bool ok = false;
  // Add mode inserts a manual entry; the Save handler ran canSave first, so a task is set here.
  if (!a.entry) {
    times::ManualEntry m;
    m.userId = a.userId;
    m.taskId = s->task->id;
    m.taskName = s->task->title;
    m.context = s->task->context;
    m.startedAt = s->span.start;
    m.stoppedAt = s->span.end;
    if (!comment.empty()) m.comment = comment;
    m.billable = s->billable.value;
    // The insert counts as done when the service returns a value.
    ok = (co_await a.service->insertManualEntry(std::move(m))).has_value();
  } else {
    times::EntryEdit edit;
    edit.userId = a.userId;
    edit.startedAt = s->span.start;
    edit.stoppedAt = s->span.end;
    // editedDuration derives the stored seconds from the old entry and the new span.
    edit.durationSeconds = editedDuration(*a.entry, s->span);
    if (!comment.empty()) edit.comment = comment;
    edit.billable = s->billable.value;
    // Task fields go into the edit only when the task changed; otherwise the entry keeps its own.
    if (s->task->id != a.entry->taskId) {
      edit.taskId = s->task->id;
      edit.taskName = s->task->title;
      edit.context = s->task->context;
    }
    ok = co_await a.service->updateEntry(a.entry->id, std::move(edit));
  }
  // If the sheet was destroyed during the await, nothing of it is touched.
  if (!alive) co_return;
  s->saving = false;
  if (!ok) {
    // The sheet stays with everything typed, so the user can try again.
    s->refresh();
    s->toast(ui::texts().timesSaveFailed());
    co_return;
  }
  // The caller reloads before the sheet closes, so the pane shows the written entry.
  if (a.reload) a.reload();
  if (s->open && s->shell->sheetOpen()) s->shell->closeSheet();
}

platform::Task<void> removeEntry(std::shared_ptr<Sheet> s) {
  auto alive = s->lifetime.token();
  const auto& t = ui::texts();
  // Only the edit mode's Delete button calls this, so the entry is present.
  const auto& e = *s->args.entry;
  widgets::ConfirmDialogArgs confirm{.title = t.timesDeleteEntryTitle(),
                                     .message = t.timesDeleteEntryMessage(
                                         e.taskName, l10n::formatDuration(t, e.durationSeconds.value_or(0))),
                                     .confirmLabel = t.delete_(),
                                     .cancelLabel = t.cancel(),
                                     .destructive = true};
  const bool yes = co_await s->shell->confirm(std::move(confirm));
  // Stops if the user declined, or the sheet was destroyed or closed while the dialog was up.
  if (!yes || !alive || !s->open) co_return;
  const bool ok = co_await s->args.service->deleteEntry(e.id, s->args.userId);
  if (!alive) co_return;
  // A failed delete keeps the sheet open and shows a message.
  if (!ok) {
    s->toast(ui::texts().timesDeleteFailed());
    co_return;
  }
  if (s->args.reload) s->args.reload();
  if (s->open && s->shell->sheetOpen()) s->shell->closeSheet();
}

void startingValues(Sheet& s) {
  auto& a = s.args;
  if (!a.entry) {
    // Add mode starts from addModeSpan for the given day and now; no task is chosen yet.
    s.span = addModeSpan(a.day, a.nowMs, a.zone);
    return;
  }
  const auto& e = *a.entry;
  // A running entry being edited gets now as its end.
  s.span = {e.startedAt, e.stoppedAt.value_or(a.nowMs)};
  // The task is matched by id among the options; the last match wins, and without one it is built
  // from the entry, so edit mode always has a task.
  for (const auto& o : a.options)
    if (o.id == e.taskId) s.task = o;
  if (!s.task) s.task = optionFromEntry(e);
  // A stored billable value goes through set; without one the switch simply takes the task's
  // default value.
  if (e.billable)
    s.billable.set(*e.billable);
  else
    s.billable.value = s.task->billable;
}

}  // namespace

void showEntrySheet(Gtk::Widget& context, EntrySheetArgs args) {
  auto* shell = widgets::AppShell::of(context);
  // Without a shell to host it or a service to write through, no sheet is shown.
  if (!shell || !args.service) return;
  const auto& t = ui::texts();
  auto s = std::make_shared<Sheet>();
  s->args = std::move(args);
  s->shell = shell;
  s->labels = std::make_unique<DateLabels>(t);
  // State is filled before the widgets are built, because fillPicker and refresh read it.
  startingValues(*s);

  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  sheet->set_name("tamlo-times-entry-sheet");
  sheet->set_margin_top(24);
  sheet->set_margin_bottom(36);
  sheet->set_margin_start(20);
  sheet->set_margin_end(20);
  auto* title = Gtk::make_managed<Gtk::Label>(s->args.entry ? t.timesEditEntry() : t.timesAddEntry());
  title->set_name("tamlo-times-sheet-title");
  title->set_xalign(0);
  title->get_style_context()->add_class("tamlo-times-sheet-title");
  addRole(*title, theme::PaletteRole::textStrong);
  sheet->pack_start(*title, false, false);
  sheet->pack_start(*pickers::faintLabel(t.timesFieldTask(), true), false, false);
  s->pickerSlot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  sheet->pack_start(*s->pickerSlot, false, false);

  auto* cells = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  s->dateCell = pickCell(*cells, t.timesFieldDate(), "tamlo-times-date");
  s->fromCell = pickCell(*cells, t.timesFieldFrom(), "tamlo-times-from");
  s->toCell = pickCell(*cells, t.timesFieldTo(), "tamlo-times-to");
  sheet->pack_start(*cells, false, false);
  // Cell handlers hold the sheet weakly; a handler firing after close finds nothing and returns.
  std::weak_ptr<Sheet> weak = s;
  s->dateCell->signal_clicked().connect([weak] {
    auto sh = weak.lock();
    if (!sh) return;
    // Today comes from the nowMs the sheet was opened with, not from the clock at the click.
    const Day today = sh->args.zone.dayOf(sh->args.nowMs);
    askDate(*sh->dateCell, sh->args.zone.dayOf(sh->span.start), today, [weak](Day d) {
      if (auto x = weak.lock()) {
        // pickDate moves the span onto the picked day; refresh then redraws cells and warnings.
        x->span = pickDate(x->span, d, x->args.zone);
        x->refresh();
      }
    });
  });
  s->fromCell->signal_clicked().connect([weak] {
    auto sh = weak.lock();
    if (!sh) return;
    const LocalTime st = sh->args.zone.toLocal(sh->span.start);
    askTime(*sh->fromCell, st.hour, st.minute, [weak](int h, int m) {
      if (auto x = weak.lock()) {
        // pickStartTime gets the new start from the hour and minute; refresh redraws cells and the
        // duration warning.
        x->span = pickStartTime(x->span, h, m, x->args.zone);
        x->refresh();
      }
    });
  });
  s->toCell->signal_clicked().connect([weak] {
    auto sh = weak.lock();
    if (!sh) return;
    const LocalTime en = sh->args.zone.toLocal(sh->span.end);
    askTime(*sh->toCell, en.hour, en.minute, [weak](int h, int m) {
      if (auto x = weak.lock()) {
        // pickEndTime gets the new end from the hour and minute; refresh redraws the cells and
        // shows a warning if the span needs one.
        x->span = pickEndTime(x->span, h, m, x->args.zone);
        x->refresh();
      }
    });
  });
  s->durationLine = Gtk::make_managed<Gtk::Label>();
  s->durationLine->set_name("tamlo-times-duration-line");
  s->durationLine->set_xalign(0);
  addRole(*s->durationLine, theme::PaletteRole::textMuted);
  sheet->pack_start(*s->durationLine, false, false);

  sheet->pack_start(*pickers::faintLabel(t.timesFieldComment(), true), false, false);
  s->comment = Gtk::make_managed<Gtk::TextView>();
  s->comment->set_name("tamlo-times-comment");
  s->comment->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  s->comment->get_style_context()->add_class("tamlo-times-comment");
  s->comment->set_left_margin(10);
  s->comment->set_right_margin(10);
  // Edit mode prefills the entry's comment; add mode starts empty.
  if (s->args.entry && s->args.entry->comment) s->comment->get_buffer()->set_text(*s->args.entry->comment);
  s->comment->set_tooltip_text(t.timesCommentHint());
  // Two lines tall whatever the comment's length; a longer one scrolls inside.
  // The padding lies outside the scrolled part: a text view's own margins
  // would show a slice of the third line.
  auto* commentFrame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  commentFrame->set_name("tamlo-times-comment-box");
  commentFrame->set_border_width(6);
  commentFrame->get_style_context()->add_class("tamlo-times-comment-box");
  auto* commentBox = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No scroll bar: a shown one would be taller than two lines. The wheel and
  // the cursor still scroll the text.
  commentBox->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
  commentBox->set_min_content_height(40);
  // 40 px is only the starting height until the first draw measures the real line height.
  commentBox->set_max_content_height(40);
  // Measured on the drawn text, in the font its text node really has (the
  // layout is known only then).
  s->comment->signal_draw().connect(
      [commentBox, view = s->comment](const Cairo::RefPtr<Cairo::Context>&) {
        Gdk::Rectangle first;
        view->get_iter_location(view->get_buffer()->begin(), first);
        // Example: a 20 px first line gives 40, which matches and changes nothing; an 18 px line
        // gives 36, set in an idle.
        const int twoLines = 2 * first.get_height();
        // Tracked: the sheet may close before the idle runs.
        if (twoLines > 0 && twoLines != commentBox->get_max_content_height())
          Glib::signal_idle().connect_once(sigc::track_obj(
              [commentBox, twoLines] {
                commentBox->set_min_content_height(twoLines);
                commentBox->set_max_content_height(twoLines);
              },
              *commentBox));
        // Returning false lets the text view go on to draw itself.
        return false;
      },
      false);
  commentBox->add(*s->comment);
  commentFrame->pack_start(*commentBox, true, true);
  sheet->pack_start(*commentFrame, false, false);

  auto* billRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* billTexts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* billTitle = Gtk::make_managed<Gtk::Label>(t.billableTitle());
  billTitle->set_xalign(0);
  addRole(*billTitle, theme::PaletteRole::textStrong);
  s->billableHint = pickers::faintLabel("", true);
  // The hint ignores show_all; refresh alone decides whether it is visible.
  s->billableHint->set_no_show_all(true);
  billTexts->pack_start(*billTitle, false, false);
  billTexts->pack_start(*s->billableHint, false, false);
  s->billableSwitch = Gtk::make_managed<Gtk::Switch>();
  s->billableSwitch->set_name("tamlo-times-billable");
  s->billableSwitch->set_valign(Gtk::ALIGN_CENTER);
  s->billableSwitch->property_active().signal_changed().connect([weak] {
    auto x = weak.lock();
    // Ignores the change refresh makes itself while syncing; only a user's toggle is recorded
    // through set.
    if (!x || x->syncing) return;
    x->billable.set(x->billableSwitch->get_active());
  });
  billRow->pack_start(*billTexts, true, true);
  billRow->pack_start(*s->billableSwitch, false, false);
  sheet->pack_start(*billRow, false, false);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // Delete exists only in edit mode; in add mode remove stays null.
  if (s->args.entry) {
    s->remove = Gtk::make_managed<Gtk::Button>(t.delete_());
    s->remove->set_name("tamlo-times-sheet-delete");
    s->remove->set_image_from_icon_name("user-trash-symbolic");
    s->remove->set_always_show_image(true);
    s->remove->get_style_context()->add_class("tamlo-times-flat");
    s->remove->get_style_context()->add_class("tamlo-times-destructive");
    s->remove->signal_clicked().connect([weak] {
      if (auto x = weak.lock()) removeEntry(x).detach("times-sheet-delete");
    });
    buttons->pack_start(*s->remove, false, false);
  }
  s->save = Gtk::make_managed<Gtk::Button>(t.save());
  s->save->set_name("tamlo-times-sheet-save");
  s->save->get_style_context()->add_class("tamlo-times-filled");
  s->save->signal_clicked().connect([weak] {
    auto x = weak.lock();
    // canSave is checked again on the click, so save never runs without a task or twice at once.
    if (x && canSave(x->task.has_value(), x->span, x->saving)) save(x).detach("times-sheet-save");
  });
  auto* cancel = Gtk::make_managed<Gtk::Button>(t.cancel());
  cancel->set_name("tamlo-times-sheet-cancel");
  cancel->get_style_context()->add_class("tamlo-times-flat");
  cancel->signal_clicked().connect([shell] {
    // Closing waits for idle so the sheet holding this button is not torn down inside its own
    // click handler.
    Glib::signal_idle().connect_once([shell] {
      if (shell->sheetOpen()) shell->closeSheet();
    });
  });
  buttons->pack_end(*s->save, false, false);
  buttons->pack_end(*cancel, false, false);
  sheet->pack_start(*buttons, false, false);

  // Runs only after every widget pointer is set, because refresh and fillPicker use each of them.
  s->fillPicker();
  s->refresh();
  // However tall the task list or the window, the sheet scrolls inside the
  // window and Save stays reachable.
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_name("tamlo-times-sheet-scroller");
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->add(*sheet);
  // show_all shows every widget except the billable hint, which no_show_all holds back.
  scroller->show_all();
  // The sheet's widgets hold it weakly; closing lets it go.
  shell->showSheet(scroller, [s] { s->open = false; });
}

}  // namespace tamlo::times_pane
