/*
 * Draws one row of a task list and routes its taps and drags. bind(TaskRowView) restyles the same
 * widgets for each mode (task, list, done, show-done line, pill, divider) and keeps the view whose
 * callbacks the handlers call. Taps on the folder, title and open areas run onOpen, and a title
 * double tap runs onDoubleTap. The RowSwipe hooks shift the content sideways through shiftContent,
 * and the drag handle reports vertical moves through onHandleDrag. Most tap handlers first ask
 * swipe_ whether the press became a swipe. on_draw paints the swipe backdrop, then the row colour
 * at the swipe offset, then a pill outline or highlight frame, and finally the children.
 */
#include "widgets/task_row_widget.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "platform/log.h"
#include "theme/theme_css.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/display_text.h"

namespace tamlo::widgets {

namespace {

// A row shows at most two lines of its title; its widgets' names one short one.
constexpr DisplayTextLimits kTitleLimits{16, 300, 2, 600};
constexpr DisplayTextLimits kNameLimits{16, 80, 1, 80};
// A list path keeps its end, the list itself, so it is cut only far past
// what a row can show.
constexpr DisplayTextLimits kPathLimits{16, 2000, 1, 2000};

// Splits 0xAARRGGBB into Cairo components: 0xCC000000 gives black at alpha 0.8. alphaScale
// multiplies only the alpha.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, uint32_t argb, double alphaScale = 1) {
  cr->set_source_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                      ((argb >> 24) & 0xFF) / 255.0 * alphaScale);
}

// Loads a themed symbolic icon at size pixels, coloured r,g,b,a. It returns an empty pointer when
// there is no default theme, the icon is missing or loading fails; only the last case is logged.
Glib::RefPtr<Gdk::Pixbuf> symbolicIcon(const std::string& name, int size, double r, double g, double b,
                                       double a) {
  auto theme = Gtk::IconTheme::get_default();
  if (!theme) return {};
  auto info = theme->lookup_icon(name, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
  if (!info) return {};
  Gdk::RGBA fg;
  fg.set_rgba(r, g, b, a);
  bool symbolic = false;
  try {
    // All four colours are the same, so the icon's success, warning and error parts come out in
    // one colour.
    return info.load_symbolic(fg, fg, fg, fg, symbolic);
  } catch (const Glib::Error& e) {
    log::error("ui", "icon " + name + " not drawn", e.what().raw());
    return {};
  }
}

// A button pressed with the mouse does not take keyboard focus, and always_show_image keeps the
// icon even where settings hide button images.
void iconButton(Gtk::Button& b, Gtk::Image& image, const std::string& cssName) {
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_focus_on_click(false);
  b.set_valign(Gtk::ALIGN_CENTER);
  b.get_style_context()->add_class("tamlo-row-button");
  b.get_style_context()->add_class(cssName);
  b.set_image(image);
  b.set_always_show_image(true);
}

void setClass(Gtk::Widget& w, const char* name, bool on) {
  if (on) {
    w.get_style_context()->add_class(name);
  } else {
    w.get_style_context()->remove_class(name);
  }
}

void setIcon(Gtk::Image& image, const char* name, int size) {
  // The size enum is only a starting point; the pixel size set next decides the drawn size.
  image.set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image.set_pixel_size(size);
}

// Left-button release on an area runs the row's callback, unless the press
// turned into a swipe.
// A release after a sideways drag is no tap, and goes on to whatever the
// drag moved (the page axis under a row that may not be swiped).
void onTap(Gtk::EventBox& area, const std::unique_ptr<RowSwipe>& swipe, std::function<void()> run) {
  // Without its own window, the area leaves drawing to the row but still gets the button events
  // requested on the next line.
  area.set_visible_window(false);
  area.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  // swipe is read through a reference when the release arrives, and an empty pointer counts as no
  // swipe.
  area.signal_button_release_event().connect([&swipe, run = std::move(run)](GdkEventButton* e) {
    // Other buttons, and a release that ended a swipe, return false so the event goes on.
    if (e->button != 1 || (swipe && swipe->swiped())) return false;
    run();
    return true;
  });
}

}  // namespace

TaskRowWidget::TaskRowWidget() {
  // The row has its own window and paints its whole background itself in on_draw.
  set_app_paintable(true);
  set_visible_window(true);
  get_style_context()->add_class("tamlo-row");
  add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  // Clear of the 30-pixel edge strips that lie over the list's sides.
  box_.set_margin_start(36);
  box_.set_margin_end(36);

  setIcon(folder_, "folder-symbolic", 22);
  folderArea_.add(folder_);
  folderArea_.set_name("tamlo-row-folder");
  onTap(folderArea_, swipe_, [this] {
    if (view_.onOpen) view_.onOpen();
  });

  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("tamlo-row-title");
  setIcon(lock_, "changes-prevent-symbolic", 15);
  lock_.get_style_context()->add_class("tamlo-row-lock");
  setIcon(arrow_, "pan-down-symbolic", 16);
  arrow_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textVeryFaint));
  arrow_.get_style_context()->add_class("tamlo-row-line-icon");
  // A done title is struck through by a line thicker than the font's own.
  title_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        // Connected after the label's own handler, so the line lies over the drawn text; false
        // lets drawing go on.
        if (view_.mode == TaskRowView::Mode::done) strikeThrough(cr);
        return false;
      },
      true);
  titleLine_.pack_start(arrow_, false, false);
  // The title does not expand, so the lock icon sits right after the text instead of at the row's
  // end.
  titleLine_.pack_start(title_, false, true);
  titleLine_.pack_start(lock_, false, false);

  setIcon(repeat_, "media-playlist-repeat-symbolic", 11);
  repeat_.get_style_context()->add_class("tamlo-row-due");
  due_.set_xalign(0);
  due_.set_ellipsize(Pango::ELLIPSIZE_END);
  due_.get_style_context()->add_class("tamlo-row-due");
  separator_.set_text("  ·  ");
  separator_.get_style_context()->add_class("tamlo-row-due");
  team_.set_ellipsize(Pango::ELLIPSIZE_END);
  team_.set_max_width_chars(18);
  team_.get_style_context()->add_class("tamlo-row-team");
  assignee_.get_style_context()->add_class("tamlo-row-assignee");
  assignee_.set_margin_start(6);
  second_.pack_start(repeat_, false, false);
  second_.pack_start(due_, false, true);
  second_.pack_start(separator_, false, false);
  second_.pack_start(team_, false, true);
  second_.pack_start(assignee_, false, false);
  // A long path keeps its tail, the list the task is in.
  path_.set_ellipsize(Pango::ELLIPSIZE_START);
  path_.set_xalign(0);
  path_.set_margin_start(6);
  path_.get_style_context()->add_class("tamlo-row-path");
  // Only the path expands, so it takes what is left of the second line and is the part that gives
  // way.
  second_.pack_start(path_, true, true);

  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(titleLine_, false, false);
  texts_.pack_start(second_, false, false);
  titleArea_.add(texts_);
  // buildTitleTaps runs before swipe_ is created; its handlers read swipe_ only when events
  // arrive.
  buildTitleTaps();

  count_.get_style_context()->add_class("tamlo-row-count");
  setIcon(chevron_, "go-next-symbolic", 20);
  openBox_.pack_start(count_, false, false);
  openBox_.pack_start(chevron_, false, false);
  openArea_.add(openBox_);
  onTap(openArea_, swipe_, [this] {
    if (view_.onOpen) view_.onOpen();
  });

  badge_.set_relief(Gtk::RELIEF_NONE);
  badge_.set_focus_on_click(false);
  badge_.set_valign(Gtk::ALIGN_CENTER);
  badge_.get_style_context()->add_class("tamlo-row-button");
  // 28 by 26: the 22-pixel document icon, plus room for the unread pill at its top right and the
  // attachment disc at its bottom right.
  badgeIcon_.set_size_request(22 + 6, 22 + 4);
  badge_.add(badgeIcon_);
  badgeIcon_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const auto& c = view_.controls;
    // The document: filled and white with note content, faint otherwise.
    if (auto icon = symbolicIcon("text-x-generic-symbolic", 22, 1, 1, 1, c.noteContent ? 1.0 : 0.6)) {
      Gdk::Cairo::set_source_pixbuf(cr, icon, 0, 2);
      cr->paint();
    }
    const double w = 28;
    if (!c.unreadText.empty()) {
      auto layout = badgeIcon_.create_pango_layout(c.unreadText);
      Pango::FontDescription font;
      font.set_absolute_size(9 * PANGO_SCALE);
      font.set_weight(Pango::WEIGHT_BOLD);
      layout->set_font_description(font);
      int tw = 0, th = 0;
      layout->get_pixel_size(tw, th);
      // The pill is at least 13 wide and 6 wider than the text, aligned to the right edge w. Text
      // 10 wide gives pw 16 and x 12, and two half circles of radius 6.5 make it 13 high.
      const double pw = std::max(13.0, tw + 6.0), ph = 13, x = w - pw, r = 6.5;
      cr->begin_new_sub_path();
      cr->arc(x + pw - r, r, r, -M_PI / 2, M_PI / 2);
      cr->arc(x + r, r, r, M_PI / 2, 3 * M_PI / 2);
      cr->close_path();
      setSource(cr, 0xFFFFC947);
      cr->fill_preserve();
      setSource(cr, 0xCC000000);
      cr->set_line_width(0.8);
      cr->stroke();
      setSource(cr, 0xFF222222);
      cr->move_to(x + (pw - tw) / 2, (ph - th) / 2);
      layout->show_in_cairo_context(cr);
    } else if (c.readDot) {
      // With no unread text, an optional read dot of radius 4.5 sits 2 pixels in from the top
      // right corner.
      cr->arc(w - 2 - 4.5, 2 + 4.5, 4.5, 0, 2 * M_PI);
      setSource(cr, 0xFFE0E0E0);
      cr->fill_preserve();
      setSource(cr, 0xCC000000);
      cr->set_line_width(0.8);
      cr->stroke();
    }
    if (c.attachmentBadge) {
      // The attachment mark is a disc of radius 6 in the bottom right corner, with a 9-pixel clip
      // icon centred on it.
      cr->arc(w - 6, 26 - 6, 6, 0, 2 * M_PI);
      setSource(cr, 0xFF263238);
      cr->fill();
      if (auto clip = symbolicIcon("mail-attachment-symbolic", 9, 1, 1, 1, 1)) {
        Gdk::Cairo::set_source_pixbuf(cr, clip, w - 6 - 4.5, 26 - 6 - 4.5);
        cr->paint();
      }
    }
    // true stops the image's default drawing, so the badge is all drawn here.
    return true;
  });
  badge_.signal_clicked().connect([this] {
    if (view_.onBadge && !swipe_->swiped()) view_.onBadge();
  });

  iconButton(star_, starIcon_, "tamlo-row-star");
  star_.signal_clicked().connect([this] {
    // Disabled buttons stay clickable and are only dimmed by bind, so each handler checks its
    // enabled flag itself.
    if (view_.onFavorite && view_.controls.starEnabled) view_.onFavorite();
  });
  iconButton(timer_, timerIcon_, "tamlo-row-timer");
  timer_.signal_clicked().connect([this] {
    if (view_.onTimer && view_.controls.timerEnabled) view_.onTimer();
  });
  iconButton(delete_, deleteIcon_, "tamlo-row-delete");
  setIcon(deleteIcon_, "user-trash-symbolic", 20);
  delete_.signal_clicked().connect([this] {
    if (view_.onDelete && view_.controls.deleteEnabled) view_.onDelete();
  });
  iconButton(manage_, manageIcon_, "tamlo-row-manage");
  setIcon(manageIcon_, "system-users-symbolic", 20);
  manage_.signal_clicked().connect([this] {
    if (view_.onManageAccess && view_.controls.manageAccessEnabled && !swipe_->swiped())
      view_.onManageAccess();
  });
  setIcon(dragHandle_, "list-drag-handle-symbolic", 26);
  dragArea_.add(dragHandle_);
  dragArea_.set_visible_window(false);

  box_.pack_start(folderArea_, false, false);
  box_.pack_start(titleArea_, true, true);
  box_.pack_start(starMark_, false, false);
  box_.pack_start(openArea_, false, false);
  box_.pack_start(manage_, false, false);
  box_.pack_start(badge_, false, false);
  box_.pack_start(star_, false, false);
  box_.pack_start(timer_, false, false);
  box_.pack_start(delete_, false, false);
  box_.pack_start(dragArea_, false, false);
  add(box_);
  show_all();
  // bind() decides which of these show; a show_all() of a parent must not.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           &folderArea_, &arrow_,    &lock_,  &second_,   &repeat_,   &due_,      &separator_,
           &team_,       &assignee_, &path_,  &openArea_, &count_,    &manage_,   &badge_,
           &star_,       &starMark_, &timer_, &delete_,   &dragArea_, &titleArea_}) {
    w->set_no_show_all(true);
  }

  // A right click anywhere on a task or list row opens its menu.
  signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        // Only a single press of button 3 on a task, list or done row opens the menu; double-press
        // events are ignored. The handler is connected before the default one.
        if (e->type != GDK_BUTTON_PRESS || e->button != 3 || !view_.onContext || !nodeRow()) return false;
        view_.onContext();
        return true;
      },
      false);

  // Showing-done line and pill: the whole row is the tap area.
  signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button == 1 && view_.onOpen && !swipe_->swiped() &&
        (view_.mode == TaskRowView::Mode::showDone || view_.mode == TaskRowView::Mode::pill)) {
      view_.onOpen();
      return true;
    }
    return false;
  });

  // Pointer, touch or two fingers sideways: the row follows, then settles.
  RowSwipe::Hooks swipe;
  // Only task, list and done rows can be swiped; other modes get empty rights.
  swipe.rights = [this] { return nodeRow() ? view_.swipe : RowSwipeRights{}; };
  // While the handle is being dragged, the swipe is told the row is held.
  swipe.held = [this] { return handleDragging_; };
  swipe.shift = [this](double dx) { shiftContent(dx); };
  swipe.action = [this] { return view_.onSwipe; };
  // Created last, after every handler that reads swipe_ is connected, and before buildHandleDrag.
  swipe_ = std::make_unique<RowSwipe>(*this, std::move(swipe));
  buildHandleDrag();
}

// The handle's drag moves the row up and down; the row's swipe stays out of it.
void TaskRowWidget::buildHandleDrag() {
  using Phase = TaskRowView::HandlePhase;
  handleDrag_ = Gtk::GestureDrag::create(dragArea_);
  handleDrag_->set_button(GDK_BUTTON_PRIMARY);
  handleDrag_->signal_drag_begin().connect([this](double, double) {
    if (!view_.onHandleDrag || !view_.controls.dragEnabled || !nodeRow()) {
      // Denied rather than ignored: the sequence is released to other gestures and no phase is
      // reported.
      handleDrag_->set_state(Gtk::EVENT_SEQUENCE_DENIED);
      return;
    }
    handleDrag_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    // The flag is set before begin is reported, so the swipe's held hook already sees the drag.
    handleDragging_ = true;
    reportHandle(Phase::begin);
  });
  handleDrag_->signal_drag_update().connect([this](double, double) {
    if (handleDragging_) reportHandle(Phase::move);
  });
  handleDrag_->signal_drag_end().connect([this](double, double) {
    // End and cancel report only a drag that began here. They clear the flag first, so a rebind
    // during the report finds the row released.
    if (!handleDragging_) return;
    handleDragging_ = false;
    reportHandle(Phase::end);
  });
  handleDrag_->signal_cancel().connect([this](GdkEventSequence*) {
    if (!handleDragging_) return;
    handleDragging_ = false;
    reportHandle(Phase::cancel);
  });
}

void TaskRowWidget::reportHandle(TaskRowView::HandlePhase phase) {
  double rootY = 0;
  auto* gesture = GTK_GESTURE(handleDrag_->gobj());
  // Root coordinates come from the last event of the drag's sequence. When they cannot be read,
  // the phase becomes cancel and rootY stays 0.
  const GdkEvent* event = gtk_gesture_get_last_event(gesture, gtk_gesture_get_last_updated_sequence(gesture));
  double rootX = 0;
  if (!event || !gdk_event_get_root_coords(event, &rootX, &rootY)) phase = TaskRowView::HandlePhase::cancel;
  // A copy: the page may rebind this row from inside the call.
  const auto report = view_.onHandleDrag;
  if (report) report(phase, rootY);
}

TaskRowWidget::~TaskRowWidget() {
  dropPendingTap();
}

void TaskRowWidget::dropPendingTap() {
  // With the timeout disconnected, a waiting single tap never opens the row.
  pendingTap_.disconnect();
  cancelKey_.disconnect();
  // Only put to rest: this may run inside the gesture's own signal.
  if (cancelPress_) cancelPress_->set_propagation_phase(Gtk::PHASE_NONE);
}

// A tap's wait for a second one ends with whatever the user does next (a
// pane switch, Esc, a press anywhere): the page never opens over it later.
void TaskRowWidget::cancelOnNextAction() {
  // Without a toplevel window nothing is watched, and the pending tap simply waits for its
  // timeout.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  cancelKey_ = window->signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        // A modifier key alone does not cancel; any other key does, and the key still goes on,
        // since the handler returns false.
        if (!e->is_modifier) dropPendingTap();
        return false;
      },
      false);
  // One multi-press gesture per window, reused across taps; a new one is made only when the row is
  // in another window.
  if (!cancelPress_ || cancelPress_->get_widget() != window) {
    cancelPress_ = Gtk::GestureMultiPress::create(*window);
    // Button 0 listens to every mouse button.
    cancelPress_->set_button(0);
    cancelPress_->signal_pressed().connect([this](int, double, double) { dropPendingTap(); });
  }
  // In the capture phase the press is seen before any widget under it handles it. dropPendingTap
  // sets the phase back to PHASE_NONE.
  cancelPress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
}

void TaskRowWidget::buildTitleTaps() {
  // The window watch goes with the window, before the window itself does.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // Moving the row into or out of a toplevel drops the wait and the gesture bound to the old
    // window.
    dropPendingTap();
    cancelPress_.reset();
  });
  titleArea_.set_visible_window(false);
  titleArea_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  titleArea_.signal_button_press_event().connect([this](GdkEventButton* e) {
    // GDK_2BUTTON_PRESS is GTK's double click; a press during a swipe is not taken as a double
    // tap.
    if (e->button != 1 || e->type != GDK_2BUTTON_PRESS || !view_.onDoubleTap || swipe_->swiped())
      return false;
    dropPendingTap();
    // The release that follows this double press must not open the row as well.
    doubleTapped_ = true;
    auto run = view_.onDoubleTap;  // it may bind this row anew
    run();
    return true;
  });
  titleArea_.signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button != 1) return false;
    if (swipe_->swiped()) {
      // A swipe also clears the double-tap mark, so the next release is judged on its own.
      doubleTapped_ = false;
      return false;
    }
    // Either the release closes a double tap or there is nothing to open; in both cases it is
    // swallowed.
    if (std::exchange(doubleTapped_, false) || !view_.onOpen) return true;
    // With no double tap to wait for, a tap opens at once.
    if (!view_.onDoubleTap) {
      view_.onOpen();
      return true;
    }
    // A single tap waits for the desktop's double-click time, or 400 ms without settings, so a
    // double tap can take its place.
    int waitMs = 400;
    if (auto settings = Gtk::Settings::get_default()) waitMs = settings->property_gtk_double_click_time();
    dropPendingTap();
    // The timer captures onOpen and key as they are now. If the row was rebound to another task
    // meanwhile, the key check skips opening.
    pendingTap_ = Glib::signal_timeout().connect(
        [this, open = view_.onOpen, key = view_.key] {
          // The row may show another task by now.
          const bool same = view_.key == key;
          dropPendingTap();
          if (same) open();
          return false;
        },
        static_cast<unsigned>(std::max(0, waitMs)));
    // Armed after the timer, so any key or press before it fires drops the tap.
    cancelOnNextAction();
    return true;
  });
}

bool TaskRowWidget::nodeRow() const {
  using Mode = TaskRowView::Mode;
  // Node rows are the ones that can swipe, drag their handle, open a menu and be named by title.
  return view_.mode == Mode::task || view_.mode == Mode::list || view_.mode == Mode::done;
}

void TaskRowWidget::shiftContent(double dx) {
  offset_ = dx;
  // A positive dx pushes the content right by widening the start margin, and a negative dx widens
  // the end margin: dx -50 gives start 36 and end 86.
  box_.set_margin_start(36 + static_cast<int>(std::max(0.0, dx)));
  box_.set_margin_end(36 + static_cast<int>(std::max(0.0, -dx)));
  queue_draw();
}

void TaskRowWidget::bind(TaskRowView view) {
  view_ = std::move(view);
  swipe_->reset();
  using Mode = TaskRowView::Mode;
  const Mode m = view_.mode;
  const auto& c = view_.controls;
  const bool node = nodeRow();
  const bool listTile = m == Mode::list;
  const bool taskTile = m == Mode::task || m == Mode::done;
  // Names carry the title so that tests can find a row's controls.
  const std::string named = displayText(view_.title, kNameLimits);
  // Node rows are named by title; other modes use their key.
  set_name(node ? "tamlo-row-" + named : "tamlo-" + view_.key);
  titleArea_.set_name("tamlo-row-title-" + named);
  badge_.set_name("tamlo-row-badge-" + named);
  star_.set_name("tamlo-row-star-" + named);
  timer_.set_name("tamlo-row-timer-" + named);
  delete_.set_name("tamlo-row-delete-" + named);
  dragArea_.set_name("tamlo-row-drag-" + named);
  openArea_.set_name("tamlo-row-open-" + named);
  manage_.set_name("tamlo-row-manage-" + named);
  lock_.set_name("tamlo-row-lock-" + named);

  title_.setText(displayText(view_.title, kTitleLimits));
  setClass(title_, "tamlo-row-done", m == Mode::done);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&title_, &due_, &repeat_})
    setClass(*w, "tamlo-row-themed", view_.themedTexts);
  // Done titles never get shadows. textShadows 1 adds the first class, and 2 or more adds the
  // second.
  const bool shadowed = node && m != Mode::done;
  setClass(title_, "tamlo-shadow-1", shadowed && view_.textShadows == 1);
  setClass(title_, "tamlo-shadow-2", shadowed && view_.textShadows >= 2);
  setClass(title_, "tamlo-row-list-title", listTile);
  // Lines under the rows stand on the page background, in its faint text.
  const bool line = m == Mode::showDone || m == Mode::pill;
  setClass(title_, "tamlo-row-line", line);
  setClass(title_, theme::cssForegroundClass(theme::PaletteRole::textFaint).c_str(), line);
  titleLine_.set_halign(line ? Gtk::ALIGN_CENTER : Gtk::ALIGN_FILL);
  titleArea_.set_visible(m != Mode::divider);
  arrow_.set_visible(m == Mode::showDone);
  // The arrow points up while the done section is expanded.
  setIcon(arrow_, view_.expanded ? "pan-up-symbolic" : "pan-down-symbolic", 16);

  folderArea_.set_visible(listTile);
  if (listTile) {
    // The folder icon takes folderColor's RGB at full alpha, whatever its alpha byte.
    const uint32_t f = view_.folderColor;
    if (auto icon = symbolicIcon("folder-symbolic", 22, ((f >> 16) & 0xFF) / 255.0, ((f >> 8) & 0xFF) / 255.0,
                                 (f & 0xFF) / 255.0, 1)) {
      folder_.set(icon);
    }
  }
  lock_.set_visible(node && c.showLock);
  lock_.set_tooltip_text(c.lockTooltip);

  // Second line: a task's due text and team; a list's team under its title.
  const bool due = taskTile && !c.dueText.empty();
  repeat_.set_visible(due && c.recurring);
  due_.set_visible(due);
  due_.set_text(displayText(c.dueText, kTitleLimits));
  // Beside a list path the due text keeps its whole width and the path gives
  // way; the label is exactly the text's width, so the separator follows it.
  due_.set_ellipsize(view_.pathLabel.empty() ? Pango::ELLIPSIZE_END : Pango::ELLIPSIZE_NONE);
  setClass(due_, "tamlo-row-overdue", c.dueOverdue);
  setClass(repeat_, "tamlo-row-overdue", c.dueOverdue);
  // The dot appears only between a due text and something after it, a team or a path.
  separator_.set_visible(due && c.separator && (!c.teamLabel.empty() || !view_.pathLabel.empty()));
  team_.set_visible(node && !c.teamLabel.empty());
  team_.set_text(displayText(c.teamLabel, kNameLimits));
  assignee_.set_visible(taskTile && !c.assigneeTooltip.empty());
  assignee_.set_tooltip_text(c.assigneeTooltip);
  assignee_.set_text("●");
  path_.set_visible(taskTile && !view_.pathLabel.empty());
  const std::string path = displayText(view_.pathLabel, kPathLimits);
  path_.set_text(path);
  path_.set_tooltip_text(path);
  setClass(path_, "tamlo-row-path-done", view_.pathDone);
  // The second line shows only when one of its parts does, so a title-only row stays one line
  // tall.
  second_.set_visible(repeat_.get_visible() || due_.get_visible() || team_.get_visible() ||
                      assignee_.get_visible() || path_.get_visible());

  openArea_.set_visible(listTile);
  // The count shows only above zero, but its text is set either way.
  count_.set_visible(listTile && view_.openChildren > 0);
  count_.set_text(std::to_string(view_.openChildren));

  manage_.set_visible(listTile && c.showManageAccess);
  manage_.set_tooltip_text(c.manageAccessTooltip);

  badge_.set_visible(taskTile && c.showBadge);
  badge_.set_tooltip_text(c.badgeTooltip);
  badgeIcon_.queue_draw();

  // With starMark, the star button gives way to a static star shown only for favourites.
  star_.set_visible(taskTile && !c.starMark);
  starMark_.set_name("tamlo-row-star-mark-" + named);
  starMark_.set_visible(node && c.starMark && view_.favorite);
  // The amber star pixbuf is made on the first bind that shows it and is kept for later binds.
  if (starMark_.get_visible() && !starMark_.get_pixbuf()) {
    constexpr uint32_t kAmber = 0xFFFFC107;
    if (auto icon = symbolicIcon("starred-symbolic", 22, ((kAmber >> 16) & 0xFF) / 255.0,
                                 ((kAmber >> 8) & 0xFF) / 255.0, (kAmber & 0xFF) / 255.0, 1))
      starMark_.set(icon);
  }
  setIcon(starIcon_, view_.favorite ? "starred-symbolic" : "non-starred-symbolic", 22);
  star_.set_tooltip_text(c.starTooltip);
  star_.set_opacity(c.starEnabled ? 1.0 : 0.4);
  setClass(star_, "tamlo-row-on", view_.favorite);

  timer_.set_visible(taskTile && c.showTimer);
  // running shows stop, paused a filled play, and start an outline play.
  setIcon(timerIcon_,
          c.timer == TimerButtonState::running  ? "tamlo-stop-circle-symbolic"
          : c.timer == TimerButtonState::paused ? "tamlo-play-circle-filled-symbolic"
                                                : "tamlo-play-circle-symbolic",
          20);
  timer_.set_tooltip_text(c.timerTooltip);
  timer_.set_opacity(c.timerEnabled ? 1.0 : 0.4);
  // The on class marks both running and paused.
  setClass(timer_, "tamlo-row-timer-on", c.timer != TimerButtonState::start);

  delete_.set_visible(taskTile && c.showDelete);
  // The delete button's tooltip is the left swipe's label.
  delete_.set_tooltip_text(view_.swipeLeftBackground.label);
  delete_.set_opacity(c.deleteEnabled ? 1.0 : 0.4);
  setClass(delete_, "tamlo-row-disabled", !c.deleteEnabled);

  dragArea_.set_visible(node && c.showDragHandle);
  dragArea_.set_tooltip_text(view_.dragInert ? "" : c.dragTooltip);
  // dragInert wins over dragEnabled: 0.1 when inert, otherwise 1.0 when enabled and 0.22 when not.
  dragHandle_.set_opacity(view_.dragInert ? 0.1 : c.dragEnabled ? 1.0 : 0.22);
  queue_draw();
}

void TaskRowWidget::drawSwipeBackground(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  // An offset above 0 shows the right-swipe backdrop; otherwise the left one.
  const auto& bg = offset_ > 0 ? view_.swipeRightBackground : view_.swipeLeftBackground;
  drawSwipeBackdrop(cr, *this, w, h, bg.color, bg.label, bg.icon, bg.atLeft, bg.textAlpha);
}

void TaskRowWidget::strikeThrough(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto layout = title_.get_layout();
  if (!layout) return;
  int lw = 0, lh = 0;
  layout->get_pixel_size(lw, lh);
  // The line spans the text or the label, whichever is narrower, so an ellipsized title is not
  // struck past its end.
  const double w = std::min(lw, title_.get_allocated_width());
  // One pixel below the rounded middle: height 21 gives round(10.5) + 1 = 12.
  const double y = std::round(title_.get_allocated_height() / 2.0) + 1;
  Gdk::RGBA faint;
  // Themed texts take tamlo_textFaint when the style defines it; otherwise the line is white at
  // 0.54.
  if (view_.themedTexts && title_.get_style_context()->lookup_color("tamlo_textFaint", faint)) {
    Gdk::Cairo::set_source_rgba(cr, faint);
  } else {
    cr->set_source_rgba(1, 1, 1, 0.54);
  }
  cr->set_line_width(2);
  cr->move_to(0, y);
  cr->line_to(w, y);
  cr->stroke();
}

bool TaskRowWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // Nothing of a row reaches the rows beside it or what lies over the list:
  // a letter under a stack of marks draws far above its line.
  cr->rectangle(0, 0, w, h);
  cr->clip();
  if (view_.mode == TaskRowView::Mode::pill) {
    // The outline takes the faint text colour of the page, whatever its mode.
    const auto faint = title_.get_style_context()->get_color(title_.get_state_flags());
    cr->set_source_rgba(faint.get_red(), faint.get_green(), faint.get_blue(), faint.get_alpha() * 0.8);
    cr->set_line_width(1);
    // A capsule 220 wide, centred, 10 pixels in from top and bottom: h 44 gives r 12.
    const double pw = 220, r = (h - 20) / 2;
    cr->begin_new_sub_path();
    cr->arc(w / 2 + pw / 2 - r, 10 + r, r, -M_PI / 2, M_PI / 2);
    cr->arc(w / 2 - pw / 2 + r, 10 + r, r, M_PI / 2, 3 * M_PI / 2);
    cr->close_path();
    cr->stroke();
  } else if (view_.mode != TaskRowView::Mode::showDone) {
    // The backdrop goes first, then the row colour is filled shifted by offset_, leaving the
    // uncovered strip showing the backdrop.
    if (offset_ != 0) drawSwipeBackground(cr, w, h);
    setSource(cr, view_.color);
    cr->rectangle(offset_, 0, w, h);
    cr->fill();
  }
  if (view_.highlighted) {
    cr->set_source_rgba(1, 1, 1, 0.7);
    cr->set_line_width(2);
    // The highlight frame moves with the swipe offset.
    cr->rectangle(offset_ + 1, 1, w - 2, h - 2);
    cr->stroke();
  }
  // The children draw last, over the painted background.
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace tamlo::widgets
