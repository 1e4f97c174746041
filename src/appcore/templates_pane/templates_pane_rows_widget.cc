// The rows: rebuilding from the state, the pooled row widgets bound and
// placed, the add, rename and hover rows among them, drags and scrolling.
#include "templates_pane/templates_pane_widget.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "l10n/app_texts.h"
#include "teams/team_access.h"
#include "theme/node_colors.h"
#include "theme/theme_state.h"
#include "widgets/rules/pixel_span.h"

namespace tamlo::templates_pane {

namespace {

// Gtk::Layout::move relayouts even when nothing moved.
void moveInLayout(Gtk::Layout& layout, Gtk::Widget& w, int x, int y) {
  // Reads the child's current position from the layout's child properties and moves it only on a
  // real change.
  int x0 = 0, y0 = 0;
  gtk_container_child_get(GTK_CONTAINER(layout.gobj()), w.gobj(), "x", &x0, "y", &y0, nullptr);
  if (x0 != x || y0 != y) layout.move(w, x, y);
}

}  // namespace

void TemplatesPaneWidget::rebuild() {
  // Bumping the generation makes every pool key stale, so placeRows rebinds each row in view from
  // the fresh state.
  ++generation_;
  makeState();
  const TodoNode& shown = *state_->shown();
  if (isPanel() && options_.host->root()) {
    // The double modulo keeps the index in 0..17 for negative theme indexes too: -1 % 18 is -1,
    // plus 18 gives 17, and 17 % 18 is 17.
    headerColor_ = deps_.theme.headerColorForIndex(((options_.host->root()->themeIndex % 18) + 18) % 18);
  } else {
    headerColor_ = deps_.theme.headerColor(shown);
  }
  header_.queue_draw();
  fillHeader();
  const bool signedIn = templates_.userId().has_value();
  loginHint_.set_visible(!signedIn);
  scroller_.set_visible(signedIn);
  visible_ = state_->visibleItems();
  // The empty notice stays off while adding, because the add row fills the list.
  emptyState_.set_visible(signedIn && visible_.empty() && !state_->adding());
  for (auto* edge : {leftEdge_.get(), rightEdge_.get()})
    if (edge) edge->set_sensitive(!state_->adding() && !state_->renamingId());
  if (state_->adding()) {
    const auto& t = ui::texts();
    // At the root the placeholder asks for a template; below it, the kind picks list or task.
    addEntry_.set_placeholder_text(state_->atRoot()          ? t.vorlagenNewTemplate()
                                   : state_->addRow().asList ? t.vorlagenNewList()
                                                             : t.vorlagenNewTask());
    addKind_.set_visible(!state_->atRoot());
    addColor_.set_visible(state_->atRoot());
    addKind_.set_image_from_icon_name(
        state_->addRow().asList ? "folder-open-symbolic" : "object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
    // A custom top colour wins over the gradient of the theme index taken modulo 18.
    addRowColor_ = state_->addRow().colorTop ? *state_->addRow().colorTop
                                             : theme::nodeGradientAt(state_->addRow().themeIndex % 18).top;
    // set_text emits changed, which writes back into the state, so it is called only when the
    // state differs from what is typed.
    if (addEntry_.get_text() != state_->addRow().text) addEntry_.set_text(state_->addRow().text);
    const bool wasShown = addRow_.get_visible();
    addRow_.show();
    addRow_.queue_draw();
    if (!wasShown) {
      // Centres the add row once it first appears, after idle so the upper bound already counts
      // its slot. The target is slot × kRowPitch − page/2 + kRowPitch/2, clamped to [0, upper −
      // page]. Moves within 2 px are skipped, and the field gets focus afterwards.
      Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
        if (!alive || !state_->adding()) return;
        const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
        const double target = std::clamp(static_cast<double>(state_->addRowDisplayIndex()) * kRowPitch -
                                             adjustment_->get_page_size() / 2 + kRowPitch / 2,
                                         0.0, end);
        if (std::abs(target - adjustment_->get_value()) > 2) scrollTo(target, 250);
        addEntry_.grab_focus();
      });
    }
  } else if (addRow_.get_visible()) {
    addRow_.hide();
    if (!state_->renamingId()) grab_focus();
  }
  // Outside the panel, renaming the shown node edits the header's title field instead of a row.
  const bool renamingTitle = !isPanel() && state_->renamingId() == shown.id;
  // The title is filled and focused only while the field has no focus, so later rebuilds do not
  // overwrite typing.
  if (renamingTitle && !titleEntry_.has_focus()) {
    titleEntry_.set_text(shown.text);
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (!alive) return;
      titleEntry_.grab_focus();
      titleEntry_.select_region(0, -1);
    });
  }
  const bool renamingRow = state_->renamingId() && !renamingTitle;
  // The rename row is filled only when it first appears; further rebuilds leave the typed text
  // alone.
  if (renamingRow && !renameRow_.get_visible()) {
    auto it = std::find_if(visible_.begin(), visible_.end(),
                           [&](const auto& n) { return n->id == *state_->renamingId(); });
    if (it != visible_.end()) {
      renameEntry_.set_text((*it)->text);
      // White text on a coloured band, whatever the palette.
      renameColor_ = (*it)->isList ? deps_.theme.nodeColors(**it).top : headerColor_;
      renameRow_.show();
      focusRenameSoon();
    }
  } else if (!renamingRow && renameRow_.get_visible()) {
    renameRow_.hide();
  }
  // A drag whose item vanished ends without a drop. Otherwise it is given the item's new index
  // among the visible rows.
  if (rowDrag_.active()) {
    const auto at = std::find_if(visible_.begin(), visible_.end(),
                                 [&](const auto& n) { return n->id == rowDrag_.key(); });
    if (at == visible_.end()) {
      rowDrag_.end(false);
    } else {
      rowDrag_.resync({0, visible_.size()}, static_cast<size_t>(at - visible_.begin()));
    }
  }
  placeRows();
}

// Row i of the display: the visible rows with the add row among them.
double TemplatesPaneWidget::rowTop(size_t displayIndex) const {
  return static_cast<double>(displayIndex) * kRowPitch;
}

void TemplatesPaneWidget::placeRows() {
  if (!state_) return;
  const int width = std::max(1, rowsLayout_.get_allocated_width());
  const double view = std::max(1, rowsLayout_.get_allocated_height());
  const bool adding = state_->adding();
  // When not adding, addAt is set past the last index, so no row is shifted.
  const size_t addAt = adding ? std::min(state_->addRowDisplayIndex(), visible_.size()) : visible_.size() + 1;
  // Four visible rows plus the add row make five slots, so the content is 5 × kRowPitch tall.
  const size_t slots = visible_.size() + (adding ? 1 : 0);
  const double total = rowTop(slots);
  if (adjustment_->get_upper() != total) adjustment_->set_upper(total);
  if (adjustment_->get_page_size() != std::min(view, total))
    adjustment_->set_page_size(std::min(view, total));
  if (adjustment_->get_page_increment() != view * 0.9) adjustment_->set_page_increment(view * 0.9);
  // If the content shrank, the offset is pulled back so the last page stays full.
  if (adjustment_->get_value() > std::max(0.0, total - view))
    adjustment_->set_value(std::max(0.0, total - view));
  scrollbar_.set_visible(total > view);
  const double top = adjustment_->get_value();
  // The dragged row keeps its widget for the whole drag and is placed apart from the pool passes
  // below.
  auto* dragged = rowDrag_.active() ? rowDrag_.widget() : nullptr;
  if (dragged) rowDrag_.updateTarget();
  // Moving a child relayouts the whole layout, whose allocation places the
  // rows again: only what really moved or resized is touched, or a still
  // pane would never rest.
  auto place = [&](Gtk::Widget& w, double at) {
    const auto span = widgets::pixelSpan(at, at + kRowPitch, top);
    int rw = 0, rh = 0;
    w.get_size_request(rw, rh);
    if (rw != width || rh != span.height) w.set_size_request(width, span.height);
    moveInLayout(rowsLayout_, w, 0, span.y);
  };
  // Only the rows in view (and one beyond each end) have a widget; a row
  // keeps its widget while it stays in view and the rows are unchanged.
  std::vector<std::pair<size_t, double>> inView;
  for (size_t i = 0; i < visible_.size(); ++i) {
    // Rows at or after the add slot move down one: with addAt 2, visible row 2 goes into slot 3.
    const size_t slot = i >= addAt ? i + 1 : i;
    const double at = dragged ? rowDrag_.displayedTop(i) : rowTop(slot);
    const bool isDragged = dragged && i == rowDrag_.draggedRow();
    if (isDragged) {
      place(*dragged, at);
      continue;
    }
    // Rows more than a pitch outside the view on either side get no widget.
    if (at + 2 * kRowPitch < top || at > top + view + kRowPitch) continue;
    inView.emplace_back(i, at);
  }
  poolKeys_.resize(pool_.size());
  std::vector<bool> taken(pool_.size(), false);
  std::vector<widgets::TaskRowWidget*> chosen(inView.size(), nullptr);
  for (size_t k = 0; k < pool_.size(); ++k) {
    // The dragged widget is reserved so no other row can take it.
    if (pool_[k] == dragged) taken[k] = true;
  }
  // First pass: a widget already bound to the same id in this generation is reused without
  // rebinding.
  for (size_t v = 0; v < inView.size(); ++v) {
    const std::string& id = visible_[inView[v].first]->id;
    for (size_t k = 0; k < pool_.size(); ++k) {
      if (taken[k] || poolKeys_[k].first != id || poolKeys_[k].second != generation_) continue;
      taken[k] = true;
      chosen[v] = pool_[k];
      break;
    }
  }
  // Second pass: the remaining rows take free widgets, and new managed ones are made when the pool
  // runs out. Each is bound and keyed with the current generation.
  size_t free = 0;
  for (size_t v = 0; v < inView.size(); ++v) {
    if (chosen[v]) continue;
    while (free < pool_.size() && taken[free]) ++free;
    if (free == pool_.size()) {
      auto* w = Gtk::make_managed<widgets::TaskRowWidget>();
      rowsLayout_.put(*w, 0, 0);
      pool_.push_back(w);
      poolKeys_.emplace_back();
      taken.push_back(false);
    }
    taken[free] = true;
    chosen[v] = pool_[free];
    const TodoNodePtr& n = visible_[inView[v].first];
    chosen[v]->bind(viewFor(n, inView[v].first));
    poolKeys_[free] = {n->id, generation_};
    // Every row is plain except lists on dark chrome. The class is changed only when it differs.
    const bool wantPlain = !(n->isList && deps_.theme.isDarkChrome());
    auto style = chosen[v]->get_style_context();
    if (style->has_class("tamlo-templates-plain") != wantPlain) {
      if (wantPlain) {
        style->add_class("tamlo-templates-plain");
      } else {
        style->remove_class("tamlo-templates-plain");
      }
    }
  }
  for (size_t v = 0; v < inView.size(); ++v) {
    const TodoNodePtr& n = visible_[inView[v].first];
    widgets::TaskRowWidget* w = chosen[v];
    const double at = inView[v].second;
    place(*w, at);
    // The row being renamed hides its widget, and the rename row is placed in its spot.
    const bool renaming = renameRow_.get_visible() && state_->renamingId() == n->id;
    w->set_visible(!renaming);
    if (renaming) place(renameRow_, at);
  }
  // Unused widgets are hidden and their keys cleared, so the first pass never matches them later.
  for (size_t k = 0; k < pool_.size(); ++k) {
    if (taken[k]) continue;
    pool_[k]->hide();
    poolKeys_[k] = {};
  }
  if (dragged) {
    // Raising the dragged row's window keeps it painted above the rows it passes.
    if (auto window = dragged->get_window()) window->raise();
  }
  if (adding) place(addRow_, rowTop(addAt));
  const bool hover = hoverIndex_ && !adding;
  if (hover) {
    // The 28 px line is centred on the gap: for gap 3 at offset 0 its top is 3 × kRowPitch − 14.
    hoverLine_.set_size_request(width, 28);
    moveInLayout(rowsLayout_, hoverLine_, 0,
                 static_cast<int>(std::lround(*hoverIndex_ * kRowPitch - top - 14)));
  }
  hoverLine_.set_visible(hover);
  if (auto window = hoverLine_.get_window(); hover && window) window->raise();
}

// Lists bound widgets in visible order. A widget hidden for renaming still counts for its item.
std::vector<widgets::TaskRowWidget*> TemplatesPaneWidget::shownRows() const {
  std::vector<widgets::TaskRowWidget*> rows;
  for (const auto& n : visible_)
    for (auto* w : pool_)
      if (w->boundKey() == n->id && (w->get_visible() || state_->renamingId() == n->id)) rows.push_back(w);
  return rows;
}

// The surface as the screen's style sheet has it now: the rows paint
// themselves, and the sheet may change before the theme state tells.
uint32_t TemplatesPaneWidget::surfaceColor() {
  Gdk::RGBA c;
  // Falls back to the palette when the style sheet names no such colour.
  if (!get_style_context()->lookup_color("tamlo_surface1", c)) return deps_.theme.palette().surface1();
  auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  // Each channel is clamped and rounded to a byte (0.5 gives 128) and packed with full alpha.
  return 0xFF000000u | byte(c.get_red()) << 16 | byte(c.get_green()) << 8 | byte(c.get_blue());
}

widgets::TaskRowView TemplatesPaneWidget::viewFor(const TodoNodePtr& n, size_t index) {
  const auto& t = ui::texts();
  widgets::TaskRowView v;
  const platform::AliveToken alive = lifetime_.token();
  const bool editable = state_->editable(*n);
  // The apply swipe exists only for lists at the root in the panel.
  const bool useSwipe = state_->atRoot() && n->isList && isPanel();
  v.mode = n->isList ? widgets::TaskRowView::Mode::list : widgets::TaskRowView::Mode::task;
  v.key = n->id;
  v.title = n->text;
  v.favorite = n->isFavorite;
  v.highlighted = state_->highlightedId() == n->id;
  // Lists take their own colour on dark chrome; everything else the
  // surface, with the palette's text roles.
  const bool coloured = n->isList && deps_.theme.isDarkChrome();
  // The colour decides text shadows and the folder colour too, so they are derived right after it.
  v.color = coloured ? deps_.theme.nodeColors(*n).top : surfaceColor();
  v.textShadows = coloured ? textShadowCount(v.color) : 0;
  v.folderColor = coloured ? 0xB3FFFFFF : folderIconColor(deps_.theme.nodeColors(*n).top, v.color);
  v.themedTexts = !coloured;
  (void)index;
  if (n->ownerTeamId)
    if (auto team = deps_.teams.teamById(n->ownerTeamId)) v.controls.teamLabel = team->name;
  v.controls.showBadge = false;  // templates have no detail page
  v.controls.showLock = !editable;
  v.controls.lockTooltip = t.permReadOnly();
  v.controls.starMark = true;
  v.controls.showDragHandle = true;
  // Dragging is turned off while the add row is open, so slots cannot move under it.
  v.controls.dragEnabled = editable && !state_->adding();
  v.dragInert = !editable;
  v.controls.tapOpens = true;
  v.controls.doubleTapRenames = editable;
  v.swipe = editable ? RowSwipeRights{true, true} : RowSwipeRights{};
  if (useSwipe) {
    // A right swipe applies a root list in the panel and favours a task. Other lists get an
    // unlabeled, iconless background in the surface colour.
    v.swipeRightBackground = {0xFFFF8F00, t.vorlagenApplyAction(), "edit-copy-symbolic", true, 1};
  } else if (!n->isList) {
    v.swipeRightBackground = {0xFFFF8F00, t.tooltipFavorite(), "starred-symbolic", true, 1};
  } else {
    v.swipeRightBackground = {deps_.theme.palette().surface1(), "", "", true, 0};
  }
  v.swipeLeftBackground = {0xFFB71C1C, t.deleteAction(), "edit-delete-symbolic", false, 1};
  // Opening a list pushes it as a sub-list; opening a task starts its rename.
  v.onOpen = [this, alive, n] {
    if (!alive) return;
    if (n->isList) {
      pushSubList(n);
    } else {
      state_->startRename(n);
    }
  };
  if (editable) {
    // A double tap ends another item's rename before starting this one.
    v.onDoubleTap = [this, alive, n] {
      if (!alive) return;
      if (state_->renamingId() && *state_->renamingId() != n->id) state_->cancelRename();
      state_->startRename(n);
    };
  }
  v.onContext = [this, alive, n] {
    if (alive) showContextSheet(n);
  };
  v.onHandleDrag = [this, alive, key = v.key](widgets::TaskRowView::HandlePhase phase, double rootY) {
    if (alive) onHandleDrag(key, phase, rootY);
  };
  // A left swipe removes the item. A right swipe applies or favours it, and does nothing on other
  // lists.
  v.onSwipe = [this, alive, n, useSwipe](int direction) {
    if (!alive) return;
    if (direction < 0) return state_->remove(n);
    if (direction > 0 && useSwipe) return showUseTemplateDialog(n);
    if (direction > 0 && !n->isList) state_->toggleFavorite(n);
  };
  return v;
}

void TemplatesPaneWidget::onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase,
                                       double rootY) {
  using Phase = widgets::TaskRowView::HandlePhase;
  if (phase == Phase::begin) {
    // No drag starts while another runs, while adding, or while renaming.
    if (rowDrag_.active() || state_->adding() || state_->renamingId()) return;
    const auto at =
        std::find_if(visible_.begin(), visible_.end(), [&](const auto& n) { return n->id == key; });
    // A drag needs both the item among the visible rows and a shown widget bound to it.
    auto widget = std::find_if(pool_.begin(), pool_.end(),
                               [&](auto* w) { return w->get_visible() && w->boundKey() == key; });
    if (at == visible_.end() || widget == pool_.end()) return;
    // Marking the reorder zeroes the pulls in the state and stops any mouse pull.
    state_->setReorderDragActive(true);
    mousePulling_ = false;
    rowDrag_.begin(key, *widget, {0, visible_.size()}, static_cast<size_t>(at - visible_.begin()), rootY);
    return;
  }
  if (!rowDrag_.active()) return;
  if (phase == Phase::move) return rowDrag_.move(rootY);
  const auto landed = rowDrag_.end(phase == Phase::end);
  state_->setReorderDragActive(false);
  // Rows are laid out plainly first; dropVisible may then reorder and rebuild through changed.
  placeRows();
  if (landed) state_->dropVisible(landed->oldIndex, landed->target);
}

void TemplatesPaneWidget::scrollTo(double offset, double durationMs) {
  // With upper 1000 and page 400 the end is 600, so an offset of -50 becomes 0 and 700 becomes
  // 600.
  const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
  scroll_.animateTo(adjustment_->get_value(), std::clamp(offset, 0.0, end), durationMs);
}

void TemplatesPaneWidget::scrollToHighlighted() {
  const int a = state_->highlightedIndex();
  if (a < 0) return;
  const double top = a * kRowPitch, bottom = top + kRowPitch;
  // Keys pressed while it eases count from where it is going.
  const double offset = scroll_.running() ? scroll_.target() : adjustment_->get_value();
  const double view = adjustment_->get_page_size();
  double target = offset;
  // Keeps an 8 px margin. At offset 100 with a 300 view, a row top of 80 is above 108, so the
  // target is 72; a row wholly inside the margins does not scroll.
  if (top < offset + 8) {
    target = top - 8;
  } else if (bottom > offset + view - 8) {
    target = bottom - view + 8;
  } else {
    return;
  }
  scrollTo(target, 150);
}

}  // namespace tamlo::templates_pane
