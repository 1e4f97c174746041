#include "detail/detail_page.h"

#include <algorithm>
#include <cstdio>

#include "attachments/attachment_names.h"
#include "attachments/attachments_section_widget.h"
#include "attachments/clipboard_picture.h"
#include "attachments/inline_image.h"
#include "detail/author_avatar_widget.h"
#include "detail/detail_format.h"
#include "detail/mail_section_gtk.h"
#include "l10n/app_texts.h"
#include "pickers/billable_sheet.h"
#include "pickers/due_row_toggle_widget.h"
#include "pickers/month_calendar_widget.h"
#include "pickers/recurrence_sheet.h"
#include "platform/log.h"
#include "platform/picture_bytes.h"
#include "richtext/formats.h"
#include "richtext/rich_text_toolbar_widget.h"
#include "sketch/sketch_pad_page.h"
#include "theme/app_palette.h"
#include "theme/color.h"
#include "theme/theme_css.h"
#include "tree/recurrence.h"
#include "tree/tree_changes.h"
#include "widgets/app_shell.h"
#include "widgets/field_keys.h"
#include "widgets/kit_css.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/display_text.h"
#include "widgets/section_band_gtk.h"
#include "widgets/snack_bar.h"
#include "widgets/style_deep.h"

namespace tamlo::detail {

namespace {

// The page's body, dark in every theme; the title lies on it.
constexpr uint32_t kBodyColor = 0xFF1E1E1E;
constexpr double kDisabledOpacity = 0.38;
// A title from anyone's device is drawn capped: stacks of marks and huge
// texts would draw over the header and make every layout slow.
constexpr widgets::DisplayTextLimits kTitleLimits{16, 500, 8, 1000};

uint32_t towardBlack(uint32_t argb, double amount) {
  auto mix = [&](int shift) {
    const double c = (argb >> shift) & 0xFF;
    return static_cast<uint32_t>(c * (1 - amount) + 0.5) << shift;
  };
  return 0xFF000000u | mix(16) | mix(8) | mix(0);
}

// Text and icons on a band of a node colour: white on dark bands, dark grey
// on light ones. Every descendant gets it, because the theme gives images a
// colour of their own (dark grey in the light theme) that would win over the
// inherited one.
void tint(Gtk::Widget& widget, bool dark) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(dark ? "* { color: #ffffff; }" : "* { color: #333333; }");
  widgets::addStyleProviderDeep(widget.gobj(), GTK_STYLE_PROVIDER(provider->gobj()));
}

Gtk::Image* icon(const std::string& name, int size = 18) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_MENU);
  image->set_pixel_size(size);
  return image;
}

Gtk::Button* iconButton(const std::string& iconName, const std::string& tooltip,
                        std::function<void()> onClick, int size = 28) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image(*icon(iconName, size >= 36 ? 20 : 16));
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class(ui::kCssCompactIcon);
  button->set_tooltip_text(tooltip);
  button->set_size_request(size, size);
  button->set_valign(Gtk::ALIGN_CENTER);
  button->set_can_focus(false);
  if (onClick) button->signal_clicked().connect(std::move(onClick));
  // The bands' own text colour outranks the theme's dimmed one for an
  // insensitive button, so a disabled button fades instead.
  button->signal_state_flags_changed().connect(
      [button](Gtk::StateFlags) { button->set_opacity(button->is_sensitive() ? 1.0 : kDisabledOpacity); });
  return button;
}

// A separator's privacy button shows the note's flag; the image is changed
// in place so that it keeps the band's colour.
void showNotePrivacy(Gtk::Button& button, bool isPrivate) {
  auto& t = ui::texts();
  if (auto* image = dynamic_cast<Gtk::Image*>(button.get_image()))
    image->set_from_icon_name(isPrivate ? "view-conceal-symbolic" : "view-reveal-symbolic",
                              Gtk::ICON_SIZE_MENU);
  button.set_tooltip_text(isPrivate ? t.notePrivateTooltip() : t.notePublicTooltip());
}

}  // namespace

DetailPage::DetailPage(DetailOptions options, DetailDependencies deps)
    : state_(std::make_shared<DetailPageState>(std::move(options), deps.teams, deps.clock, deps.user)),
      deps_(std::move(deps)),
      pictures_(
          std::make_shared<AuthorPictures>(deps_.avatars, deps_.media ? deps_.media->images : nullptr)) {
  set_name("tamlo-detail-page");
  get_style_context()->add_class(theme::kCssPage);
  set_can_focus(true);
  state_->start();

  frame_.get_style_context()->add_class(theme::kCssPage);
  add(frame_);
  buildHeader();
  buildTitle();
  buildDeletedNotice();
  if (deps_.currentRoot) {
    if (auto root = deps_.currentRoot()) state_->notePlace(*root);
  }
  dueBand_.set_name("tamlo-detail-due");
  dueBand_.add(dueRow_);
  widgets::paintBand(dueBand_, towardBlack(state_->options().listColor, 0.4));
  frame_.pack_start(dueBand_, false, false);
  refreshDueRow();
  body_.set_name("tamlo-detail-body");
  frame_.pack_start(body_, true, true);
  buildBody();
  if (state_->editable()) buildToolbar();

  signal_key_press_event().connect(sigc::mem_fun(*this, &DetailPage::onKey), false);
  // The header's actions fit the window's width, known only once laid out.
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() == lastWidth_ && a.get_height() == lastHeight_) return;
    lastWidth_ = a.get_width();
    lastHeight_ = a.get_height();
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (!alive) return;
      refreshAfterTreeChange();
      for (const auto& line : sealLines_) fitSealLine(line);
      fitRoundHistory();
    });
  });
  rootSub_ = ListenerSubscription(deps_.rootSource, [this] { onRootChanged(); });
  if (deps_.treeChanges)
    treeSub_ = ListenerSubscription(*deps_.treeChanges, [this] { refreshAfterTreeChange(); });
  // Subscribing changes nothing the page may not touch.
  teamsSub_ = ListenerSubscription(const_cast<TeamService&>(deps_.teams), [this] { onTeamsChanged(); });
  show_all();
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (!alive || closed_) return;
    if (!editors_.empty() && !editors_.front()->readOnly()) {
      editors_.front()->grab_focus();
    } else {
      grab_focus();
    }
  });
}

DetailPage::~DetailPage() = default;

// Asked without a width (the shell's scrolled wrapper does), the wrapping
// toolbar and title would answer for a width of one button or one word: a
// column of buttons taller than the screen, which grows the window. The page
// is never narrower than its minimum width, so it answers for that.
void DetailPage::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, naturalWidth = 0;
  get_preferred_width(minWidth, naturalWidth);
  get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

DetailControls DetailPage::controls() const {
  const auto* media = deps_.media;
  const bool pictures = media && media->picker;
  const bool files = media && deps_.offerFiles && media->service && media->userId && media->userId();
  return detailControls(state_->options(), state_->editable(), pictures, files);
}

// A quiet band under the title: nothing on the page can be changed.
void DetailPage::showReadOnly() {
  if (readOnlyNotice_.get_parent()) return;
  readOnlyNotice_.set_name("tamlo-detail-read-only");
  widgets::paintBand(readOnlyNotice_, towardBlack(state_->options().listColor, 0.6));
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_margin_start(16);
  row->set_margin_end(16);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  row->pack_start(*icon("changes-prevent-symbolic", 16), false, false);
  auto* text = Gtk::make_managed<Gtk::Label>(ui::texts().permReadOnly());
  text->set_name("tamlo-detail-read-only-text");
  text->set_xalign(0);
  row->pack_start(*text, true, true);
  readOnlyNotice_.add(*row);
  tint(*row, toolbarIsDark(towardBlack(state_->options().listColor, 0.6)));
  frame_.pack_start(readOnlyNotice_, false, false);
  frame_.reorder_child(readOnlyNotice_, 2);
  readOnlyNotice_.show_all();
}

// ---- header ----

void DetailPage::buildHeader() {
  headerBand_.set_name("tamlo-detail-header");
  widgets::paintBand(headerBand_, state_->options().listColor);
  header_.set_margin_start(8);
  header_.set_margin_end(8);
  header_.set_size_request(-1, 52);
  header_.pack_start(*widgets::makeHeaderBackButton([this] { requestLeave(); }, false), false, false);
  if (deps_.ownerButtons) {
    ownerButtons_ = deps_.ownerButtons([this] {
      refreshAfterTreeChange();
      if (state_->options().onChanged) state_->options().onChanged();
    });
    header_.pack_start(*ownerButtons_, false, false);
  }
  headerBand_.add(header_);
  frame_.pack_start(headerBand_, false, false);
  refreshAfterTreeChange();
}

void DetailPage::buildTitle() {
  auto* band = Gtk::make_managed<Gtk::EventBox>();
  band->set_name("tamlo-detail-title-band");
  widgets::paintBand(*band, kBodyColor);
  title_.set_name("tamlo-detail-title");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  title_.get_style_context()->add_class("tamlo-detail-title");
  title_.set_markup("<span size='x-large' weight='600'>" +
                    Glib::Markup::escape_text(widgets::displayText(state_->titleText(), kTitleLimits)) +
                    "</span>");
  titleTap_.add(title_);
  titleTap_.signal_button_release_event().connect([this](GdkEventButton*) {
    startRename();
    return true;
  });
  titleEntry_.set_name("tamlo-detail-title-entry");
  titleEntry_.signal_activate().connect([this] { commitRename(); });
  widgets::keepVerticalArrows(titleEntry_);
  titleEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    if (editingTitle_ && !titleFocusPending_) commitRename();
    return false;
  });
  titleStack_.add(titleTap_, "title");
  titleStack_.add(titleEntry_, "rename");
  titleStack_.set_margin_start(16);
  titleStack_.set_margin_end(16);
  titleStack_.set_margin_top(10);
  titleStack_.set_margin_bottom(10);
  widgets::SwipeTitle::Options swipe;
  swipe.id = state_->node()->id;
  swipe.done = state_->node()->isDone;
  swipe.onSwipeRight = [this] { onToggleDone(); };
  swipe.onSwipeLeft = [this] {
    auto onDelete = state_->options().onDelete;
    close();
    if (onDelete) onDelete();
  };
  swipeTitle_ = Gtk::make_managed<widgets::SwipeTitle>(swipe, titleStack_);
  band->add(*swipeTitle_);
  frame_.pack_start(*band, false, false);
}

void DetailPage::refreshAfterTreeChange() {
  if (closed_) return;
  state_->takeInTitle();
  const auto& o = state_->options();
  const auto& node = *state_->node();
  auto& t = ui::texts();
  const DetailControls c = controls();
  std::vector<HeaderAction> actions;
  if (c.favorite)
    actions.push_back({node.isFavorite ? "starred-symbolic" : "non-starred-symbolic",
                       node.isFavorite ? t.contextFavoriteRemove() : t.contextFavoriteAdd(),
                       [this] {
                         if (state_->options().onToggleFavorite) state_->options().onToggleFavorite();
                         refreshAfterTreeChange();
                       },
                       node.isFavorite, false, "tamlo-detail-favorite"});
  if (o.canTrackTime) {
    const bool running = deps_.timerRunsOnTask && deps_.timerRunsOnTask();
    actions.push_back({running ? "media-playback-stop-symbolic" : "media-playback-start-symbolic",
                       running ? t.timerStop() : t.timerStart(), running ? o.onStopTimer : o.onStartTimer,
                       running});
  }
  if (o.onShowMailAddress)
    actions.push_back({"tamlo-at-sign-symbolic", t.mailTaskAddressTitle(), o.onShowMailAddress});
  if (c.privacy) {
    const bool priv = state_->activeNoteIsPrivate();
    actions.push_back({priv ? "view-conceal-symbolic" : "view-reveal-symbolic",
                       priv ? t.noteMakePublic() : t.noteMakePrivate(),
                       [this] {
                         state_->toggleActiveNotePrivacy();
                         refreshAfterTreeChange();
                       },
                       priv, false, "tamlo-detail-privacy"});
  }
  if (c.move)
    actions.push_back({"folder-symbolic", t.contextMove(), o.onMove, false, false, "tamlo-detail-move"});
  if (c.addNote)
    actions.push_back({"chat-message-new-symbolic", t.noteAddTooltip(), [this] { addNote(); }, false, false,
                       "tamlo-detail-add-note"});
  actions.push_back(
      {"object-select-symbolic", t.tooltipSaveClose(), [this] { save(); }, false, true, "tamlo-detail-save"});
  if (actionsBar_) header_.remove(*actionsBar_);
  int ownerWidth = 0, unused = 0;
  if (ownerButtons_) ownerButtons_->get_preferred_width(unused, ownerWidth);
  const double width = std::max(40.0, widgets::windowWidthOf(*this) - 36 - 24 - ownerWidth);
  actionsBar_ = Gtk::make_managed<widgets::HeaderActionsBar>(std::move(actions), width, false);
  actionsBar_->set_name("tamlo-detail-actions");
  header_.pack_end(*actionsBar_, false, false);
  actionsBar_->show_all();
  if (!editingTitle_) {
    title_.set_markup("<span size='x-large' weight='600'>" +
                      Glib::Markup::escape_text(widgets::displayText(state_->titleText(), kTitleLimits)) +
                      "</span>");
  }
  if (dueRow_.get_parent()) refreshDueRow();
}

// ---- title ----

void DetailPage::startRename() {
  if (closed_ || !state_->editable() || editingTitle_) return;
  editingTitle_ = true;
  titleFocusPending_ = true;
  // A drag that selects text in the field must not complete or delete the task.
  swipeTitle_->setEnabled(false);
  titleEntry_.set_text(state_->titleText());
  titleStack_.set_visible_child("rename");
  // The release that ended a swipe of the title lands here too, and the swipe
  // may have closed the page by the idle: the keyboard stays with the page below.
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (!alive || closed_) return;
    titleEntry_.grab_focus();
    titleEntry_.select_region(0, -1);
    titleFocusPending_ = false;
  });
}

void DetailPage::commitRename() {
  if (!editingTitle_) return;
  state_->commitTitle(titleEntry_.get_text());
  endRename();
  refreshAfterTreeChange();
}

void DetailPage::endRename() {
  editingTitle_ = false;
  swipeTitle_->setEnabled(true);
  titleStack_.set_visible_child("title");
}

void DetailPage::onToggleDone() {
  auto onToggleDone = state_->options().onToggleDone;
  if (state_->doneClosesPage()) {
    state_->flushToTask(editorContents());
    close();
  }
  if (onToggleDone) onToggleDone();
}

// ---- due row ----

void DetailPage::refreshDueRow() {
  for (auto* child : dueRow_.get_children()) dueRow_.remove(*child);
  const auto& node = *state_->node();
  const auto& o = state_->options();
  auto& t = ui::texts();
  const bool editable = state_->editable();
  dueRow_.set_margin_start(16);
  dueRow_.set_margin_end(12);
  dueRow_.set_size_request(-1, 44);
  const int64_t now = deps_.clock.nowMs();
  const bool overdue = node.dueAt && *node.dueAt < now;
  // Outlined without a due time, filled with one.
  auto* calendar = icon(node.dueAt ? "tamlo-calendar-filled-symbolic" : "x-office-calendar-symbolic");
  calendar->set_name("tamlo-detail-due-icon");
  calendar->set_opacity(node.dueAt ? 1.0 : 0.6);
  auto* label = Gtk::make_managed<Gtk::Label>(node.dueAt ? formatDue(t, *node.dueAt, now) : t.addDueDate());
  label->set_name("tamlo-detail-due-label");
  label->set_xalign(0);
  label->set_opacity(node.dueAt ? 1.0 : 0.6);
  if (overdue)
    label->set_markup("<span foreground='#FF6B6B'>" + Glib::Markup::escape_text(label->get_text()) +
                      "</span>");
  auto* tap = Gtk::make_managed<Gtk::EventBox>();
  auto* labelRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  labelRow->pack_start(*calendar, false, false);
  labelRow->pack_start(*label, true, true);
  tap->add(*labelRow);
  tap->signal_button_release_event().connect([this, editable](GdkEventButton*) {
    if (editable) pickDue();
    return true;
  });
  dueRow_.pack_start(*tap, true, true);
  if (node.dueAt) {
    auto* clear = iconButton("window-close-symbolic", "", [this] {
      state_->clearDue();
      refreshDueRow();
    });
    clear->set_name("tamlo-detail-due-clear");
    clear->set_sensitive(editable);
    dueRow_.pack_start(*clear, false, false);
  }
  const bool compact = widgets::windowWidthOf(*this) < 420;
  const DetailControls c = controls();
  if (c.recurrence) {
    const bool active = Recurrence::tryParse(node.recurrence).has_value();
    pickers::DueRowToggle::Options repeat{"\xE2\x9F\xB3",
                                          active,
                                          active ? pickers::DueRowRing::solid : pickers::DueRowRing::none,
                                          t.recurTitle() + ": " + recurrenceSubtitle(t, node.recurrence),
                                          {},
                                          compact};
    repeat.icon = "media-playlist-repeat-symbolic";
    if (editable) repeat.onTap = [this] { pickRecurrence(); };
    auto* toggle = Gtk::make_managed<pickers::DueRowToggle>(std::move(repeat));
    toggle->set_name("tamlo-detail-recurrence");
    dueRow_.pack_start(*toggle, false, false);
  }
  if (c.billable) {
    pickers::DueRowToggle::Options billable{
        "$",
        node.billable.value_or(*o.inheritedBillableValue),
        node.billable ? pickers::DueRowRing::solid : pickers::DueRowRing::dashed,
        t.billableTitle() + ": " + billableSubtitle(t, o.inheritedBillableValue, node.billable),
        {},
        compact};
    billable.icon = pickers::kBillableIcon;
    if (editable) billable.onTap = [this] { pickBillable(); };
    auto* toggle = Gtk::make_managed<pickers::DueRowToggle>(std::move(billable));
    toggle->set_name("tamlo-detail-billable");
    dueRow_.pack_start(*toggle, false, false);
  }
  const bool dark = toolbarIsDark(towardBlack(o.listColor, 0.4));
  for (auto* child : dueRow_.get_children()) tint(*child, dark);
  tint(*label, dark);
  // Past due: the icon takes the overdue colour as the text does.
  if (overdue) {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("* { color: #ff6b6b; }");
    calendar->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  dueRow_.show_all();
}

void DetailPage::pickDue() {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  // Days from 1 January 2020 to 1 January 2035 are offered; a due time
  // outside starts the picker at the nearest end instead of failing.
  const auto initial = LocalDateTime::fromEpochMs(state_->node()->dueAt.value_or(deps_.clock.nowMs()));
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  sheet->set_name("tamlo-detail-due-sheet");
  const auto now = LocalDateTime::fromEpochMs(deps_.clock.nowMs());
  auto* calendar = Gtk::make_managed<pickers::MonthCalendar>(
      ui::texts(), kDueDays, pickers::CalendarDay{now.year(), now.month(), now.day()});
  calendar->set_name("tamlo-detail-due-calendar");
  calendar->select(kDueDays.clamp({initial.year(), initial.month(), initial.day()}));
  auto* time = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* hour = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(initial.hour(), 0, 23, 1));
  auto* minute = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(initial.minute(), 0, 59, 1));
  hour->set_name("tamlo-detail-due-hour");
  minute->set_name("tamlo-detail-due-minute");
  // Hours and minutes always show two digits, as a clock does, from the
  // first look on: the spin buttons wrote their text before this was wired.
  for (auto* spin : {hour, minute}) {
    auto pad = [spin] {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%02d", spin->get_value_as_int());
      spin->set_text(digits);
      return true;
    };
    spin->signal_output().connect(pad);
    spin->set_width_chars(2);
    pad();
  }
  time->pack_start(*hour, false, false);
  time->pack_start(*Gtk::make_managed<Gtk::Label>(":"), false, false);
  time->pack_start(*minute, false, false);
  time->set_halign(Gtk::ALIGN_CENTER);
  auto* ok = Gtk::make_managed<Gtk::Button>(ui::texts().save());
  ok->set_name("tamlo-detail-due-ok");
  ok->signal_clicked().connect([this, calendar, hour, minute, alive = lifetime_.token()] {
    if (!alive) return;
    const auto day = calendar->selected();
    if (!dueDayOffered(day.year, day.month, day.day)) return;
    state_->setDue(
        LocalDateTime::of(day.year, day.month, day.day, hour->get_value_as_int(), minute->get_value_as_int())
            .epochMs());
    if (auto* s = widgets::AppShell::of(*this)) s->closeSheet();
    refreshDueRow();
  });
  // A day outside the offered range cannot be taken.
  // The sheet's own button look hides the theme's insensitive shade.
  auto offer = [calendar, ok] {
    const auto day = calendar->selected();
    const bool offered = dueDayOffered(day.year, day.month, day.day);
    ok->set_sensitive(offered);
    ok->set_opacity(offered ? 1.0 : kDisabledOpacity);
  };
  calendar->signalSelected().connect(offer);
  offer();
  sheet->pack_start(*calendar, false, false);
  sheet->pack_start(*time, false, false);
  sheet->pack_start(*ok, false, false);
  auto restore = std::make_shared<std::function<void()>>();
  shell->showSheet(sheet, [restore] {
    if (*restore) (*restore)();
  });
  *restore = darkenSheet(*sheet);
}

// The due pickers are dark in every theme. The sheet's frame belongs to the
// shell: it is darkened while this sheet is in it, and given back after.
std::function<void()> DetailPage::darkenSheet(Gtk::Widget& content) {
  const auto& dark = theme::AppPalette::dark();
  char css[1024];
  std::snprintf(
      css, sizeof css,
      "* { background-color: #%06x; color: #%06x; }"
      " .tamlo-day { background-color: transparent; border-color: transparent; box-shadow: none; padding: "
      "2px; }"
      " .tamlo-day:disabled { color: alpha(#%06x, 0.38); }"
      " .tamlo-day-today { font-weight: bold; }"
      " .tamlo-day-cursor { border-color: alpha(#%06x, 0.6); }"
      " .tamlo-day-selected { background-color: #%06x; color: #ffffff; }"
      " .tamlo-weekday { color: alpha(#%06x, 0.7); } .tamlo-month-title { font-weight: bold; }"
      " entry, spinbutton, button { background-color: #%06x; background-image: none; }"
      " button * { background-color: transparent; }",
      dark.dialogBg() & 0xFFFFFF, dark.textStrong() & 0xFFFFFF, dark.textStrong() & 0xFFFFFF,
      dark.textStrong() & 0xFFFFFF, dark.accent() & 0xFFFFFF, dark.textStrong() & 0xFFFFFF,
      dark.surface2() & 0xFFFFFF);
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widgets::addStyleProviderDeep(content.gobj(), GTK_STYLE_PROVIDER(provider->gobj()));
  Gtk::Widget* frame = content.get_parent();
  if (!frame) return {};
  frame->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return [frame, provider] { frame->get_style_context()->remove_provider(provider); };
}

void DetailPage::pickRecurrence() {
  if (!state_->editable()) return;
  const bool resetDefault = deps_.recurResetAssignee && deps_.recurResetAssignee();
  pickers::pickAndApplyRecurrence(*this, state_->node(), deps_.clock.nowMs(), resetDefault,
                                  [this, alive = lifetime_.token()](bool changed) {
                                    if (!alive || !changed) return;
                                    state_->recurrenceChanged();
                                    refreshDueRow();
                                  });
}

void DetailPage::pickBillable() {
  if (!state_->editable()) return;
  const auto inherited = state_->options().inheritedBillableValue.value_or(false);
  pickers::showBillablePicker(
      *this, state_->node()->billable, inherited,
      [this, alive = lifetime_.token()](std::optional<pickers::BillableChoice> choice) {
        if (alive && choice && state_->setBillable(choice->value)) refreshDueRow();
      });
}

// ---- body ----

void DetailPage::buildBody() {
  auto& t = ui::texts();
  const DetailControls c = controls();
  // A read-only share still shows its notes, unchangeable, and says so.
  if (c.readOnlyNotice) showReadOnly();
  if (c.observerNotice) {
    auto* notice = Gtk::make_managed<Gtk::Label>(t.teamObserverNoDetails());
    notice->set_name("tamlo-detail-observer");
    notice->set_justify(Gtk::JUSTIFY_CENTER);
    notice->set_line_wrap(true);
    notice->set_opacity(0.6);
    notice->set_valign(Gtk::ALIGN_CENTER);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    column->set_valign(Gtk::ALIGN_CENTER);
    auto* eye = icon("view-conceal-symbolic", 48);
    eye->set_opacity(0.5);
    column->pack_start(*eye, false, false);
    column->pack_start(*notice, false, false);
    tint(*column, true);
    body_.pack_start(*column, true, true);
    return;
  }
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_name("tamlo-detail-notes");
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  buildNotes(*column);
  scroll->add(*column);
  body_.pack_start(*scroll, true, true);
  notesScroll_ = scroll;
  notesColumn_ = column;
  if (c.attachments) {
    auto* media = deps_.media;
    body_.pack_end(*Gtk::make_managed<attachments::AttachmentsSection>(
                       *media, state_->node()->id, towardBlack(state_->options().listColor, 0.72), true),
                   false, false);
  }
  // Packed from the end after the files: it sits between the notes and them.
  if (showsMailSectionHere()) {
    body_.pack_end(*Gtk::make_managed<MailSection>(deps_.mail, state_->node()->id, state_->node()->text,
                                                   towardBlack(state_->options().listColor, 0.72)),
                   false, false);
  }
  if (!state_->options().multiNotes && !state_->sealedNotes().empty()) {
    body_.pack_start(*makeRoundHistory(), false, false);
  }
}

bool DetailPage::showsMailSectionHere() const {
  const auto& o = state_->options();
  const auto& mail = deps_.mail;
  return mail.fetch && showsMailSection({.multiNotes = o.multiNotes,
                                         .profileLoaded = mail.profileLoaded && mail.profileLoaded(),
                                         .foreignShared = o.isForeignShared,
                                         .canEdit = deps_.teams.canEditNode(*o.node)});
}

void DetailPage::buildNotes(Gtk::Box& column) {
  sealLines_.clear();
  for (auto* child : column.get_children()) column.remove(*child);
  editors_.clear();
  const auto& notes = state_->notes();
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) column.pack_start(*makeSeparator(i), false, false);
    auto* editor = Gtk::make_managed<richtext::RichTextView>();
    editor->set_name("tamlo-detail-note-" + std::to_string(i));
    if (deps_.media) editor->setImageServices(deps_.media->images);
    editor->setContent(notes[i].content);
    editor->setReadOnly(state_->noteReadOnly(i));
    if (i == 0) editor->setPlaceholder(ui::texts().detailPlaceholder());
    // One note fills the page; in a list of notes each is as tall as its
    // text, and the last one takes what is left, so that no strip of the
    // page's own colour shows under short notes.
    const bool last = i + 1 == notes.size();
    if (notes.size() == 1) editor->set_size_request(-1, 160);
    // Room under the last note, inside the editor's own background.
    if (last && state_->options().multiNotes) editor->set_bottom_margin(40);
    column.pack_start(*editor, last, last);
    wireEditor(*editor, i);
    editors_.push_back(editor);
  }
  column.show_all();
}

void DetailPage::wireEditor(richtext::RichTextView& editor, size_t index) {
  editor.signalEdited().connect([this, index] {
    // A cursor move counts as a change too, like every editor event, but
    // only in a note the user may change.
    state_->markNoteEdited(index);
  });
  editor.signal_focus_in_event().connect([this, index](GdkEventFocus*) {
    if (state_->activeIndex() != index) state_->setActiveIndex(index);
    return false;
  });
}

Gtk::Widget* DetailPage::makeSeparator(size_t index) {
  const auto& note = state_->notes()[index];
  auto& t = ui::texts();
  auto* band = Gtk::make_managed<Gtk::EventBox>();
  band->set_name("tamlo-detail-separator-" + std::to_string(index));
  widgets::paintBand(*band, towardBlack(state_->options().listColor, 0.5));
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  row->set_margin_start(12);
  row->set_margin_end(8);
  auto divider = [] {
    auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    line->set_valign(Gtk::ALIGN_CENTER);
    line->set_hexpand(true);
    line->set_opacity(0.4);
    return line;
  };
  row->pack_start(*divider(), true, true);
  // The seal time is always shown whole; only the author's address gives way.
  Gtk::Label* author = nullptr;
  Gtk::Label* when = nullptr;
  if (note.authorName && !note.authorName->empty()) {
    row->pack_start(*Gtk::make_managed<AuthorAvatar>(pictures_, note.authorId), false, false);
    author = Gtk::make_managed<Gtk::Label>(*note.authorName);
    author->set_name("tamlo-detail-note-author-" + std::to_string(index));
    author->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*author, false, false);
  }
  if (note.sealedAt) {
    when = Gtk::make_managed<Gtk::Label>((author ? "  \xC2\xB7  " : "") + formatSealedAt(t, *note.sealedAt));
    when->set_name("tamlo-detail-note-sealed-" + std::to_string(index));
    row->pack_start(*when, false, false);
  }
  if (author) {
    sealLines_.push_back({author, when});
    fitSealLine(sealLines_.back());
  }
  if (state_->options().isSharedContext) {
    auto* privacy = iconButton("view-reveal-symbolic", "", {});
    showNotePrivacy(*privacy, note.isPrivate);
    privacy->signal_clicked().connect([this, index, privacy] {
      state_->toggleNotePrivacy(index);
      showNotePrivacy(*privacy, state_->notes()[index].isPrivate);
    });
    privacy->set_name("tamlo-detail-note-privacy-" + std::to_string(index));
    privacy->set_sensitive(state_->editable());
    row->pack_start(*privacy, false, false);
  }
  auto* edit =
      iconButton(state_->editingArchived(index) ? "object-select-symbolic" : "document-edit-symbolic",
                 t.noteEditTooltip(), [this, index] { toggleEditArchived(index); });
  edit->set_name("tamlo-detail-note-edit-" + std::to_string(index));
  edit->set_sensitive(state_->editable());
  row->pack_start(*edit, false, false);
  row->pack_start(*divider(), true, true);
  const bool dark = toolbarIsDark(towardBlack(state_->options().listColor, 0.5));
  for (auto* child : row->get_children()) tint(*child, dark);
  band->add(*row);
  return band;
}

// The address and the seal time together take about 60 % of the window's
// width (about 8 pixels a character); before the page is in its window, a
// common width.
void DetailPage::fitSealLine(const SealLine& line) {
  const double width = widgets::windowWidthOf(*this);
  int room = static_cast<int>((width > 200 ? width : 800) * 0.6) - 22;
  if (line.when) {
    int w = 0, h = 0;
    line.when->get_layout()->get_pixel_size(w, h);
    room -= w;
  }
  line.author->set_max_width_chars(std::max(6, room / 8));
}

// The round history takes at most 30 % of the window's height; before the
// page is in its window, of a common height.
void DetailPage::fitRoundHistory() {
  if (!rounds_) return;
  Gtk::Widget* top = get_toplevel();
  const int height = top && top->get_is_toplevel() ? top->get_allocated_height() : 0;
  rounds_->set_max_content_height(static_cast<int>((height > 200 ? height : 720) * 0.3));
}

Gtk::Widget* DetailPage::makeRoundHistory() {
  auto& t = ui::texts();
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_name("tamlo-detail-rounds");
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  rounds_ = scroll;
  fitRoundHistory();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  box->set_margin_start(16);
  box->set_margin_end(16);
  box->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  auto* heading = Gtk::make_managed<Gtk::Label>(t.recurHistoryTitle());
  heading->set_xalign(0);
  box->pack_start(*heading, false, false);
  for (const auto& note : state_->sealedNotes()) {
    std::string line = formatSealedAt(t, *note.sealedAt);
    if (note.authorName && !note.authorName->empty()) line += " \xC2\xB7 " + *note.authorName;
    auto* when = Gtk::make_managed<Gtk::Label>(line);
    when->set_xalign(0);
    when->set_opacity(0.7);
    auto* text = Gtk::make_managed<Gtk::Label>(
        firstLines(trimBlanks(richtext::plainText(richtext::readContent(note.content))), 6));
    text->set_xalign(0);
    text->set_line_wrap(true);
    text->set_lines(6);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    box->pack_start(*when, false, false);
    box->pack_start(*text, false, false);
  }
  scroll->add(*box);
  return scroll;
}

void DetailPage::buildToolbar() {
  const uint32_t band = towardBlack(state_->options().listColor, 0.25);
  richtext::RichTextToolbarOptions options;
  options.target = [this]() -> richtext::RichTextView* { return editor(state_->activeIndex()); };
  options.band = band;
  options.dark = toolbarIsDark(band);
  options.showInsertButtons = true;
  if (controls().pictures) {
    options.onInsertImage = [this] { insertImageFromFile(); };
    options.onPasteImage = [this] { pasteImageFromClipboard(); };
  }
  options.onInsertSketch = [this] { insertSketch(); };
  auto* toolbar = Gtk::make_managed<richtext::RichTextToolbar>(std::move(options));
  toolbar->set_name("tamlo-detail-toolbar");
  frame_.pack_end(*toolbar, false, false);
  toolbar_ = toolbar;
}

// ---- notes ----

std::vector<std::string> DetailPage::editorContents() const {
  std::vector<std::string> out;
  for (auto* e : editors_) out.push_back(e->content());
  return out;
}

void DetailPage::addNote() {
  if (editors_.empty() || !state_->addNote(editors_.front()->content())) return;
  if (notesColumn_) buildNotes(*notesColumn_);
  refreshAfterTreeChange();
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (alive && !editors_.empty()) editors_.front()->grab_focus();
  });
}

void DetailPage::toggleEditArchived(size_t index) {
  auto* e = editor(index);
  if (!e) return;
  const bool editing = state_->toggleEditArchived(index, e->content());
  e->setReadOnly(state_->noteReadOnly(index));
  if (notesColumn_) {
    // Keep what the editors hold; only the separator's button changes.
    const auto contents = editorContents();
    buildNotes(*notesColumn_);
    for (size_t i = 0; i < editors_.size() && i < contents.size(); ++i) editors_[i]->setContent(contents[i]);
  }
  // The rebuilt editors take the focus only once they are in the window.
  Glib::signal_idle().connect_once([this, target = editing ? index : 0, alive = lifetime_.token()] {
    if (alive) focusEditor(target);
  });
}

void DetailPage::focusEditor(size_t index) {
  auto* e = editor(index);
  if (!e) return;
  e->grab_focus();
  state_->setActiveIndex(index);
  // Rebuilt editors may not be laid out yet: scroll once they are.
  if (e->get_allocation().get_y() < 0) {
    auto once = std::make_shared<sigc::connection>();
    *once = e->signal_size_allocate().connect([this, index, once](Gtk::Allocation&) {
      once->disconnect();
      Glib::signal_idle().connect_once([this, index, alive = lifetime_.token()] {
        if (alive) scrollToEditor(index);
      });
    });
    return;
  }
  scrollToEditor(index);
}

void DetailPage::scrollToEditor(size_t index) {
  auto* e = editor(index);
  auto* viewport = notesScroll_ ? notesScroll_->get_child() : nullptr;
  int x = 0, y = 0;
  if (!e || !viewport || !e->translate_coordinates(*viewport, 0, 0, x, y)) return;
  auto adjustment = notesScroll_->get_vadjustment();
  const double top = adjustment->get_value() + y;
  adjustment->set_value(
      std::clamp(top, adjustment->get_lower(),
                 std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size())));
}

// ---- pictures ----

bool DetailPage::insertImageAtCursor(const std::string& source) {
  // The note active now, not when the action started: a dialog or an upload
  // may have taken the user elsewhere.
  auto* e = editor(state_->activeIndex());
  return e && !e->readOnly() && e->insertImage(source);
}

void DetailPage::insertImageFromFile() {
  auto* e = editor(state_->activeIndex());
  if (!e || e->readOnly() || !deps_.media || !deps_.media->picker) return;
  platform::spawn(runInsertImageFromFile(), "image");
}

platform::Task<void> DetailPage::runInsertImageFromFile() {
  const auto alive = lifetime_.token();
  auto pick = co_await attachments::pickPicture(*deps_.media->picker, ui::texts().tooltipInsertImageDevice());
  if (!alive) co_return;
  if (pick.refused) showSnack(attachments::refusalText(ui::texts(), *pick.refused, pick.name), 4000);
  if (!pick.picture) co_return;
  co_await placeImage(std::move(pick.picture->bytes), std::move(pick.picture->extension));
}

void DetailPage::pasteImageFromClipboard() {
  auto* e = editor(state_->activeIndex());
  if (!e || e->readOnly()) return;
  attachments::requestClipboardPicture([this, alive = lifetime_.token()](std::optional<std::string> png) {
    if (!alive) return;
    if (!png) {
      showSnack(ui::texts().noImageInClipboard(), 2000);
      return;
    }
    platform::spawn(placeImage(std::move(*png), "png"), "image");
  });
}

platform::Task<void> DetailPage::placeImage(std::string bytes, std::string extension) {
  const auto alive = lifetime_.token();
  if (!deps_.media) co_return;
  auto source = co_await attachments::inlineImageSource(*deps_.media, std::move(bytes), std::move(extension),
                                                        state_->node()->id);
  if (alive) insertImageAtCursor(source);
}

void DetailPage::insertSketch() {
  auto* e = editor(state_->activeIndex());
  if (!e || e->readOnly()) return;
  // Sketches travel inside the note as data addresses; they are never uploaded.
  sketch::openSketchPad(*this, [this, alive = lifetime_.token()](std::optional<std::string> png) {
    if (alive && png) insertImageAtCursor(*png);
  });
}

// ---- leaving ----

void DetailPage::requestLeave() {
  if (closed_ || leaveOpen_) return;
  if (state_->leaveStep() == LeaveStep::close) {
    close();
    return;
  }
  auto& t = ui::texts();
  leaveOpen_ = true;
  leaveScrim_.set_name("tamlo-detail-leave-scrim");
  leaveScrim_.get_style_context()->add_class("tamlo-scrim");
  leaveCard_.set_name("tamlo-detail-leave-dialog");
  // The shell's dialog answers yes or no; leaving has three answers, so the
  // page shows its own card in the shell dialog's look.
  leaveCard_.get_style_context()->add_class(theme::kCssDialog);
  leaveCard_.get_style_context()->add_class(ui::kCssDialogCard);
  leaveCard_.set_spacing(12);
  leaveCard_.set_size_request(320, -1);
  leaveCard_.set_halign(Gtk::ALIGN_CENTER);
  leaveCard_.set_valign(Gtk::ALIGN_CENTER);
  for (auto* child : leaveCard_.get_children()) leaveCard_.remove(*child);
  auto* title = Gtk::make_managed<Gtk::Label>(t.saveChangesTitle());
  title->get_style_context()->add_class(theme::kCssDialogTitle);
  title->set_xalign(0);
  title->set_line_wrap(true);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  auto textButton = [](const std::string& label, const char* name, const char* look) {
    auto* button = Gtk::make_managed<Gtk::Button>(label);
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class(theme::kCssTextButton);
    button->get_style_context()->add_class(look);
    return button;
  };
  auto* discard = textButton(t.discard(), "tamlo-detail-leave-discard", ui::kCssDialogCancel);
  discard->signal_clicked().connect([this] { answerLeave(false); });
  auto* saveButton = textButton(t.save(), "tamlo-detail-leave-save", ui::kCssDialogConfirm);
  saveButton->signal_clicked().connect([this] { answerLeave(true); });
  buttons->pack_start(*discard, false, false);
  buttons->pack_start(*saveButton, false, false);
  leaveCard_.pack_start(*title, false, false);
  leaveCard_.pack_start(*buttons, false, false);
  if (!leaveScrim_.get_parent()) {
    leaveScrim_.signal_button_release_event().connect([this](GdkEventButton*) {
      answerLeave(std::nullopt);
      return true;
    });
    add_overlay(leaveScrim_);
    add_overlay(leaveCard_);
  }
  leaveScrim_.show_all();
  leaveCard_.show_all();
}

void DetailPage::answerLeave(std::optional<bool> answer) {
  if (!leaveOpen_) return;
  leaveOpen_ = false;
  leaveScrim_.hide();
  leaveCard_.hide();
  switch (leaveOutcome(answer)) {
    case LeaveOutcome::saveAndClose:
      save();
      break;
    case LeaveOutcome::close:
      close();
      break;
    case LeaveOutcome::stay:
      break;
  }
}

void DetailPage::save() {
  if (closed_) return;
  // Locked, the backend would refuse the write: nothing is written or shown as saved.
  if (state_->lockedByAccessLoss()) {
    close();
    return;
  }
  // Saving into a task deleted elsewhere would write into nothing: the
  // user's save brings the task back with the text.
  if (state_->deletedElsewhere() && deps_.currentRoot) {
    state_->restoreDeleted(deps_.currentRoot(), editorContents());
    close();
    return;
  }
  state_->flushToTask(editorContents());
  if (state_->options().onChanged) state_->options().onChanged();
  close();
}

namespace {

// A red band under the title: what happened, and the one thing to do about it.
void fillNotice(Gtk::EventBox& band, const std::string& name, const std::string& message,
                const std::string& action, const std::string& actionName, std::function<void()> onAction) {
  band.set_name(name);
  widgets::paintBand(band, 0xFF7A2E2E);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_border_width(10);
  auto* text = Gtk::make_managed<Gtk::Label>(message);
  text->set_name(name + "-text");
  text->set_line_wrap(true);
  text->set_xalign(0);
  row->pack_start(*text, true, true);
  auto* button = Gtk::make_managed<Gtk::Button>(action);
  button->set_name(actionName);
  button->set_valign(Gtk::ALIGN_CENTER);
  button->signal_clicked().connect(std::move(onAction));
  row->pack_end(*button, false, false);
  band.add(*row);
  tint(*row, true);
  row->show_all();
}

}  // namespace

void DetailPage::buildDeletedNotice() {
  auto& t = ui::texts();
  fillNotice(deletedNotice_, "tamlo-detail-deleted", t.detailDeletedElsewhere(), t.detailRestoreTask(),
             "tamlo-detail-restore", [this] { restoreDeleted(); });
  deletedNotice_.set_no_show_all(true);
  deletedNotice_.hide();
  frame_.pack_start(deletedNotice_, false, false);
}

void DetailPage::onTeamsChanged() {
  if (closed_) return;
  if (state_->lockIfAccessLost(editorContents())) showLocked();
}

// The page as an observer's, at once; a note typed before stays on offer.
void DetailPage::showLocked() {
  if (editingTitle_) endRename();
  if (toolbar_) toolbar_->hide();
  for (auto* child : body_.get_children()) body_.remove(*child);
  editors_.clear();
  sealLines_.clear();
  notesScroll_ = nullptr;
  notesColumn_ = nullptr;
  rounds_ = nullptr;
  buildBody();
  body_.show_all();
  refreshAfterTreeChange();
  if (state_->unsavedText().empty()) return;
  auto& t = ui::texts();
  fillNotice(lockNotice_, "tamlo-detail-lock", t.teamEditLostNoteKept(), t.teamNoteCopy(),
             "tamlo-detail-copy-note", [this] { copyUnsavedText(); });
  frame_.pack_start(lockNotice_, false, false);
  frame_.reorder_child(lockNotice_, 2);
  lockNotice_.show_all();
}

void DetailPage::copyUnsavedText() {
  if (state_->unsavedText().empty()) return;
  Gtk::Clipboard::get()->set_text(state_->unsavedText());
  showSnack(ui::texts().teamNoteCopied(), 2000);
}

void DetailPage::restoreDeleted() {
  if (closed_ || !deps_.currentRoot) return;
  if (!state_->restoreDeleted(deps_.currentRoot(), editorContents())) return;
  deletedNotice_.hide();
  refreshAfterTreeChange();
  showSnack(ui::texts().detailTaskRestored(), 3000);
}

void DetailPage::close() {
  if (closed_) return;
  closed_ = true;
  rootSub_ = {};
  treeSub_ = {};
  auto* shell = widgets::AppShell::of(*this);
  if (shell && shell->navigator().top() == this) shell->navigator().pop();
}

bool DetailPage::onKey(GdkEventKey* event) {
  if (detailKeyFor(event->keyval, event->state, event->type == GDK_KEY_PRESS) != DetailKey::leave)
    return false;
  // Escape belongs to what is on top: the shell's sheet or dialog.
  auto* shell = widgets::AppShell::of(*this);
  if (shell && (shell->sheetOpen() || shell->dialogOpen())) return false;
  escape();
  return true;
}

// A sheet that closed takes the focus with it, and a click on a label
// leaves none: the keys then stop at the window, whose Escape the shell
// hands to the page on top.
bool DetailPage::onUnclaimedEscape() {
  if (closed_ || !get_mapped()) return false;
  escape();
  return true;
}

void DetailPage::escape() {
  if (leaveOpen_) {
    answerLeave(std::nullopt);
  } else if (editingTitle_) {
    endRename();
  } else {
    requestLeave();
  }
}

void DetailPage::takeInChanges() {
  const auto outcome = state_->takeIn(editorContents());
  if (outcome == TakeIn::none) return;
  // A merged edit sits in the draft on top and leaves the page dirty, so
  // that leaving asks before it is written; the user hears why the note grew.
  if (notesColumn_) buildNotes(*notesColumn_);
  if (outcome == TakeIn::merged) showSnack(ui::texts().noteChangedElsewhereKept(), 4000);
}

void DetailPage::showSnack(std::string text, int durationMs) {
  widgets::SnackBar bar;
  bar.text = std::move(text);
  bar.durationMs = durationMs;
  // Dark grey in every theme.
  bar.styleClass = widgets::kSnackDarkClass;
  auto* shell = widgets::AppShell::of(*this);
  widgets::showSnackBarSafely(shell ? &shell->snackBars() : nullptr, std::move(bar));
}

void DetailPage::onRootChanged() {
  if (closed_ || !deps_.currentRoot) return;
  // A full pull brings new node objects: keep editing the task by its id,
  // or leave when it is gone, instead of writing into a detached node.
  const auto outcome = state_->rebind(deps_.currentRoot());
  // Back in the tree (restored on another device, say): the notice goes.
  if (outcome != TreeRebind::gone) deletedNotice_.hide();
  switch (outcome) {
    case TreeRebind::same:
      takeInChanges();
      if (state_->takeInTitle()) refreshAfterTreeChange();
      break;
    case TreeRebind::rebound:
      takeInChanges();
      refreshAfterTreeChange();
      break;
    case TreeRebind::gone:
      // Locked, the task left with the team: the page stays only while a
      // typed note waits to be copied.
      if (state_->lockedByAccessLoss()) {
        // After this notification: the pop may destroy the page.
        if (state_->unsavedText().empty())
          Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
            if (alive) close();
          });
        return;
      }
      // The typed text stays on the page; the user chooses to restore or leave.
      deletedNotice_.show();
      return;
  }
}

}  // namespace tamlo::detail
