#include "list/todo_list_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "l10n/app_texts.h"
#include "list/list_css_gtk.h"
#include "list/task_row_model.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/task.h"
#include "theme/theme_css.h"
#include "tree/todo_tree_ops.h"
#include "tree/tree_changes.h"
#include "widgets/app_shell.h"
#include "widgets/page_chrome.h"
#include "widgets/rules/page_axis.h"
#include "widgets/snack_bar.h"

namespace tamlo {

namespace {

constexpr double kPaneMs = 280;
constexpr int kOverscanRows = 3;

// The undo controller's snack bars, shown on the shell around the page.
class ShellMessenger : public SnackMessenger {
 public:
  explicit ShellMessenger(Gtk::Widget& page) : page_(page) {}
  void show(UndoSnackBar bar) override {
    auto* shell = widgets::AppShell::of(page_);
    if (!shell) return;
    widgets::SnackBar snack;
    snack.text = bar.message;
    snack.actionLabel = bar.actionLabel;
    snack.onAction = bar.onAction;
    snack.onClosed = bar.onClosed;
    snack.durationMs = 0;  // the controller ends it
    shell->snackBars().setMargins(12, static_cast<int>(bar.bottomMargin));
    widgets::showSnackBarSafely(&shell->snackBars(), std::move(snack));
  }
  void removeAll() override {
    if (auto* shell = widgets::AppShell::of(page_)) shell->snackBars().hide();
  }

 private:
  Gtk::Widget& page_;
};

// The kit's dialog on the shell around the page; without a shell nobody can
// answer, which counts as declined.
platform::Task<bool> askOnShell(Gtk::Widget* page, platform::AliveToken alive, ConfirmRequest request) {
  auto* shell = alive ? widgets::AppShell::of(*page) : nullptr;
  if (!shell) co_return false;
  widgets::ConfirmDialogArgs args;
  args.title = std::move(request.title);
  args.message = std::move(request.message);
  args.confirmLabel = std::move(request.confirmLabel);
  args.destructive = request.destructive;
  co_return co_await shell->confirm(std::move(args));
}

double easeOut(double t) {
  return 1 - (1 - t) * (1 - t) * (1 - t);
}

}  // namespace

TodoListPage::TodoListPage(Options options, ListDependencies deps)
    : state_(std::make_shared<TodoListPageState>(
          TodoListPageState::Inputs{options.node, options.rootNode, options.isRoot, options.onChanged},
          deps)),
      onChanged_(options.onChanged),
      deps_(deps) {
  ui::installListCss();
  set_name(options.isRoot ? "tamlo-list-page-root" : "tamlo-list-page");
  textsHold_ = ui::textsShared();
  state_->texts = textsHold_.get();
  state_->messenger = std::make_shared<ShellMessenger>(*this);
  const platform::AliveToken alive = lifetime_.token();
  state_->onStateChanged = [this, alive] {
    if (alive) scheduleRebuild();
  };
  state_->rowHeight = taskRowHeight(1);
  state_->confirm = [this, alive](ConfirmRequest request) {
    return askOnShell(this, alive, std::move(request));
  };

  // The five panes on the axis.
  const char* paneNames[] = {"tamlo-pane-trash", "tamlo-pane-templates", "", "tamlo-pane-tasks",
                             "tamlo-pane-times"};
  const std::string paneTitles[] = {ui::texts().trashPageTitle(), ui::texts().vorlagenPageTitle(), "",
                                    ui::texts().duePageTitle(), ui::texts().timesPageTitle()};
  for (int p = 0; p < 5; ++p) {
    if (p == PageAxis::kList) {
      panes_[p] = &listPane_;
      continue;
    }
    auto* pane = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    pane->set_name(paneNames[p]);
    pane->get_style_context()->add_class(theme::kCssPage);
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    head->set_margin_start(16);
    head->set_margin_end(16);
    head->set_margin_top(19);
    auto* back = Gtk::make_managed<Gtk::Button>(p < PageAxis::kList ? "›" : "‹");
    back->set_relief(Gtk::RELIEF_NONE);
    back->set_name(std::string(paneNames[p]) + "-back");
    back->signal_clicked().connect([this] { animateAxisTo(PageAxis::kList); });
    auto* label = Gtk::make_managed<Gtk::Label>(paneTitles[p]);
    label->get_style_context()->add_class("tamlo-pane-title");
    label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
    label->set_xalign(p < PageAxis::kList ? 0 : 1);
    if (p < PageAxis::kList) {
      head->pack_start(*label, true, true);
      head->pack_end(*back, false, false);
    } else {
      head->pack_start(*back, false, false);
      head->pack_start(*label, true, true);
    }
    pane->pack_start(*head, false, false);
    panes_[p] = pane;
  }
  for (auto* pane : panes_) axis_.put(*pane, 0, 0);
  add(axis_);

  // The list pane: header, then the list area.
  listPane_.get_style_context()->add_class(theme::kCssPage);
  header_.set_margin_start(16);
  header_.set_margin_end(16);
  header_.set_margin_top(19);
  header_.set_margin_bottom(8);
  // The header bar is 52 high, so the page dots sit where the rows begin.
  header_.set_size_request(-1, 52);
  if (!options.isRoot) {
    header_.pack_start(*widgets::makeHeaderBackButton(
                           [this] {
                             if (auto* shell = widgets::AppShell::of(*this)) shell->navigator().pop();
                           },
                           false),
                       false, false);
  }
  title_.set_name("tamlo-list-title");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("tamlo-list-title");
  title_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  header_.pack_start(title_, true, true);
  widgets::HeaderIconButton::Options add;
  add.icon = "list-add-symbolic";
  add.onTap = [this] { openAddRow(deps_.settings.addToBottom()); };
  addButton_ = Gtk::make_managed<widgets::HeaderIconButton>(std::move(add));
  addButton_->set_name("tamlo-list-add");
  header_.pack_end(*addButton_, false, false);
  listPane_.pack_start(header_, false, false);

  scroller_.set_name("tamlo-list-scroller");
  scroller_.pack_start(rowsLayout_, true, true);
  scroller_.pack_start(scrollbar_, false, false);
  // The right edge strip lies where a scrollbar would be; the wheel, the
  // touchpad and the keyboard scroll the list.
  scrollbar_.set_no_show_all(true);
  listArea_.add(scroller_);
  rowsLayout_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  rowsLayout_.signal_scroll_event().connect([this](GdkEventScroll* e) {
    if (state_->addRowOpen) return true;
    double dy = 0;
    if (e->direction == GDK_SCROLL_SMOOTH) {
      dy = e->delta_y * 50;
    } else if (e->direction == GDK_SCROLL_UP) {
      dy = -50;
    } else if (e->direction == GDK_SCROLL_DOWN) {
      dy = 50;
    }
    const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
    adjustment_->set_value(std::clamp(adjustment_->get_value() + dy, 0.0, end));
    return true;
  });
  listPane_.pack_start(listArea_, true, true);
  adjustment_->signal_value_changed().connect([this] { bindVisibleRows(); });
  rowsLayout_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() == layoutWidth_ && a.get_height() == layoutHeight_) return;
    layoutWidth_ = a.get_width();
    layoutHeight_ = a.get_height();
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) bindVisibleRows();
    });
  });

  // The add row's strip lives in the rows layout at the add row's place.
  addStrip_.set_name("tamlo-add-strip");
  addStrip_.set_no_show_all(true);
  addStrip_.get_style_context()->add_class("tamlo-add-strip");
  addEntry_.set_name("tamlo-add-entry");
  addEntry_.set_placeholder_text(ui::texts().newEntryHint());
  addEntry_.signal_activate().connect([this] { commitAddRow(); });
  addEntry_.signal_changed().connect([this] { updateAddStrip(); });
  addEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_ISO_Left_Tab) {
          state_->toggleAddType();
          return true;
        }
        if (e->keyval == GDK_KEY_Escape) {
          cancelAddRow();
          return true;
        }
        return false;
      },
      false);
  kindButton_.set_name("tamlo-add-kind");
  kindButton_.set_relief(Gtk::RELIEF_NONE);
  kindButton_.signal_clicked().connect([this] {
    state_->toggleAddType();
    addEntry_.grab_focus_without_selecting();
  });
  commitButton_.set_name("tamlo-add-commit");
  commitButton_.set_label("↵");
  commitButton_.set_relief(Gtk::RELIEF_NONE);
  commitButton_.signal_clicked().connect([this] { commitAddRow(); });
  closeButton_.set_name("tamlo-add-close");
  closeButton_.set_label("✕");
  closeButton_.set_relief(Gtk::RELIEF_NONE);
  closeButton_.signal_clicked().connect([this] {
    state_->closeAddRow();
    afterAddRowClosed(nullptr);
  });
  addStrip_.set_margin_start(36);
  addStrip_.set_margin_end(36);
  addStrip_.pack_start(addEntry_, true, true);
  addStrip_.pack_start(kindButton_, false, false);
  addStrip_.pack_start(commitButton_, false, false);
  addStrip_.pack_start(closeButton_, false, false);
  // The strip itself is shown by bindVisibleRows; its contents always.
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&addEntry_, &kindButton_, &commitButton_, &closeButton_}) {
    w->show();
  }
  rowsLayout_.put(addStrip_, 0, 0);
  suggestions_.set_name("tamlo-add-suggestions");
  suggestions_.get_style_context()->add_class("tamlo-add-suggestions");
  suggestions_.set_halign(Gtk::ALIGN_CENTER);
  suggestions_.set_valign(Gtk::ALIGN_START);
  suggestions_.set_margin_top(68);
  suggestions_.set_no_show_all(true);
  listArea_.add_overlay(suggestions_);

  // Edge strips: the root moves the axis, a pushed page goes back.
  const bool isRoot = options.isRoot;
  auto dragUpdate = [this](double dx) {
    state_->onSwipeDragUpdate(dx, width_);
    placePanes();
  };
  auto dragEnd = [this](double velocity) {
    const auto outcome = state_->onSwipeDragEnd(velocity);
    if (outcome.page) animateAxisTo(*outcome.page);
    if (outcome.goBack) {
      if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().canPop())
        shell->navigator().pop();
    }
  };
  widgets::NavEdge::Options left;
  left.left = true;
  left.onTap = [this, isRoot] {
    if (state_->addRowOpen) return;
    if (isRoot) {
      animateAxisTo(state_->toggleLeftTarget());
    } else if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().canPop()) {
      shell->navigator().pop();
    }
  };
  left.onDragUpdate = dragUpdate;
  left.onDragEnd = dragEnd;
  left.onDragCancel = [this] {
    const auto outcome = state_->onSwipeDragCancel();
    if (outcome.page) animateAxisTo(*outcome.page);
  };
  auto* leftEdge = Gtk::make_managed<widgets::NavEdge>(left);
  leftEdge->set_name("tamlo-list-edge-left");
  leftEdge->set_halign(Gtk::ALIGN_START);
  leftEdge->set_size_request(30, -1);
  listArea_.add_overlay(*leftEdge);
  leftEdge_ = leftEdge;
  if (isRoot) {
    widgets::NavEdge::Options right = left;
    right.left = false;
    right.onTap = [this] {
      if (!state_->addRowOpen) animateAxisTo(state_->toggleRightTarget());
    };
    auto* rightEdge = Gtk::make_managed<widgets::NavEdge>(right);
    rightEdge->set_name("tamlo-list-edge-right");
    rightEdge->set_halign(Gtk::ALIGN_END);

    rightEdge->set_size_request(30, -1);
    listArea_.add_overlay(*rightEdge);
    rightEdge_ = rightEdge;

    dots_ = Gtk::make_managed<widgets::PageDots>(
        PageAxis::kList, 5,
        [this](int page) {
          if (!state_->addRowOpen && !state_->renamingId) animateAxisTo(page);
        },
        0xFFFFFFFF);
    dots_->set_name("tamlo-page-dots");
    dots_->set_valign(Gtk::ALIGN_START);
    dots_->set_halign(Gtk::ALIGN_FILL);
    dots_->set_margin_top(static_cast<int>(pageDotsTop(0)));
    add_overlay(*dots_);
  }

  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() == width_ && a.get_height() == height_) return;
    width_ = a.get_width();
    height_ = a.get_height();
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) {
        placePanes();
        bindVisibleRows();
      }
    });
  });
  set_can_focus(true);
  // A page that appears takes the keyboard, so typing starts an entry.
  signal_map().connect([this] { grab_focus(); });
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);

  treeSub_ = ListenerSubscription(treeChanges(), [this] { scheduleRebuild(); });
  settingsSub_ = ListenerSubscription(deps_.settings, [this] { scheduleRebuild(); });
  show_all();
  rebuild();
}

TodoListPage::~TodoListPage() {
  if (tickId_) remove_tick_callback(tickId_);
}

void TodoListPage::setNode(TodoNodePtr node) {
  addEntry_.set_text("");
  state_->setNode(std::move(node));
  placePanes();
}

size_t TodoListPage::boundRowCount() const {
  return static_cast<size_t>(
      std::count_if(pool_.begin(), pool_.end(), [](auto* w) { return w->get_visible(); }));
}

void TodoListPage::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  Glib::signal_idle().connect_once(
      [this, alive = lifetime_.token()] {
        if (alive) {
          rebuildQueued_ = false;
          rebuild();
        }
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void TodoListPage::rebuild() {
  rebuildQueued_ = false;
  if (!state_->node()) return;
  // A language switch replaces the catalogue; keep the one the state reads alive.
  textsHold_ = ui::textsShared();
  state_->texts = textsHold_.get();
  title_.set_text(state_->node()->text);
  addButton_->set_visible(state_->canAddHere());
  // One walk over the children serves the rows, the slot count and the done count.
  const auto sets = state_->rowSets();
  rows_ = state_->rows(sets);
  ++generation_;
  totalSlots_ = state_->totalSlots(sets);
  doneCount_ = static_cast<int64_t>(sets.done.size());
  offsets_.assign(rows_.size() + 1, 0);
  for (size_t i = 0; i < rows_.size(); ++i) offsets_[i + 1] = offsets_[i] + rows_[i].height;
  updateAddStrip();
  bindVisibleRows();
  rowsShown_.emit(rows_.size());
}

void TodoListPage::bindVisibleRows() {
  // The list pane is as wide as the page; the layout's own allocation may lag.
  const int width =
      std::max({1, rowsLayout_.get_allocated_width(), width_ - scrollbar_.get_allocated_width()});
  const double total = offsets_.empty() ? 0 : offsets_.back();
  const double view = std::max(1, rowsLayout_.get_allocated_height());
  auto adj = adjustment_;
  adj->set_upper(total);
  adj->set_page_size(std::min(view, total));
  adj->set_page_increment(view * 0.9);
  if (adj->get_value() > std::max(0.0, total - view)) adj->set_value(std::max(0.0, total - view));
  const double top = adj->get_value();
  const double bottom = top + view;
  const double margin = kOverscanRows * state_->rowHeight;
  auto first = std::upper_bound(offsets_.begin(), offsets_.end() - 1, top - margin);
  size_t begin = first == offsets_.begin() ? 0 : static_cast<size_t>(first - offsets_.begin() - 1);
  bool stripPlaced = false;
  // Rows still in view keep their widget (only moved); entering rows take the
  // widgets that left, so a scroll step rebinds only a row or two.
  std::vector<size_t> visible;
  for (size_t i = begin; i < rows_.size() && offsets_[i] < bottom + margin; ++i) visible.push_back(i);
  std::unordered_map<std::string, widgets::TaskRowWidget*> kept;
  std::unordered_set<std::string> wanted;
  for (size_t i : visible) wanted.insert(rows_[i].key);
  std::vector<widgets::TaskRowWidget*> spare;
  for (auto* w : pool_) {
    if (w->generation == generation_ && w->get_visible() && wanted.count(w->boundKey()) &&
        !kept.count(w->boundKey())) {
      kept[w->boundKey()] = w;
    } else {
      spare.push_back(w);
    }
  }
  std::unordered_set<widgets::TaskRowWidget*> shown;
  for (size_t i : visible) {
    const auto& row = rows_[i];
    const int y = static_cast<int>(std::lround(offsets_[i] - top));
    if (row.kind == ListRowKind::addRow) {
      rowsLayout_.move(addStrip_, 0, y);
      addStrip_.set_size_request(width, static_cast<int>(row.height));
      stripPlaced = true;
      continue;
    }
    widgets::TaskRowWidget* w = nullptr;
    if (auto found = kept.find(row.key); found != kept.end()) {
      w = found->second;
    } else {
      if (spare.empty()) {
        w = Gtk::make_managed<widgets::TaskRowWidget>();
        rowsLayout_.put(*w, 0, 0);
        pool_.push_back(w);
      } else {
        w = spare.back();
        spare.pop_back();
      }
      w->bind(viewFor(row));
      w->generation = generation_;
    }
    rowsLayout_.move(*w, 0, y);
    int rw = 0, rh = 0;
    w->get_size_request(rw, rh);
    if (rw != width || rh != static_cast<int>(row.height))
      w->set_size_request(width, static_cast<int>(row.height));
    w->show();
    shown.insert(w);
  }
  for (auto* w : spare) {
    if (!shown.count(w)) w->hide();
  }
  addStrip_.set_visible(state_->addRowOpen && stripPlaced);
}

widgets::TaskRowView TodoListPage::viewFor(const ListRow& row) {
  using Mode = widgets::TaskRowView::Mode;
  widgets::TaskRowView v;
  v.key = row.key;
  auto guarded = [alive = lifetime_.token()](auto f) {
    return [alive, f = std::move(f)](auto... args) {
      if (alive) f(args...);
    };
  };
  switch (row.kind) {
    case ListRowKind::divider:
      v.mode = Mode::divider;
      v.color = 0x33FFFFFF;
      return v;
    case ListRowKind::showDone:
      v.mode = Mode::showDone;
      v.color = 0;
      v.title = state_->showDone ? ui::texts().hideDone() : ui::texts().showDone(doneCount_);
      v.onOpen = guarded([this] {
        state_->showDone = !state_->showDone;
        scheduleRebuild();
      });
      return v;
    case ListRowKind::clearPill:
      v.mode = Mode::pill;
      v.color = 0;
      v.title = ui::texts().deleteCompletedAction(doneCount_);
      v.onOpen = guarded([this] { state_->clearCompleted(); });
      return v;
    default:
      break;
  }
  const auto node = row.node;
  const bool isDone = row.kind == ListRowKind::doneRow;
  v.mode = isDone ? Mode::done : (node->isList ? Mode::list : Mode::task);
  v.title = node->text;
  v.color = isDone ? state_->doneColor() : state_->slotColorOf(row.slot, totalSlots_);
  v.folderColor =
      theme::resolveNodeTheme(node->themeIndex, node->customColorTop, node->customColorBottom).top;
  v.favorite = node->isFavorite;
  v.highlighted = state_->highlightedId == node->id;
  v.controls = state_->rowControls(*node, isDone);
  v.swipe = state_->swipeRights(*node);
  v.swipeRightBackground = rowSwipeBackground(ui::texts(), isDone, 1);
  v.swipeLeftBackground = rowSwipeBackground(ui::texts(), isDone, -1);
  if (node->isList && !isDone) {
    v.openChildren = static_cast<int>(openChildCount(*node));
    v.onOpen = guarded([this, node] { pushList(node); });
  }
  v.onSwipe = guarded([this, node, isDone](int direction) {
    if (direction > 0) {
      state_->swipeRight(node, isDone).detach("list-swipe");
    } else {
      state_->swipeLeft(node).detach("list-swipe");
    }
  });
  v.onDelete = guarded([this, node] { state_->quickDelete(node).detach("list-delete"); });
  v.onTimer = guarded([this, node] { state_->tapTimer(node); });
  v.onFavorite = guarded([this, node] { state_->toggleFavorite(node); });
  return v;
}

void TodoListPage::pushList(const TodoNodePtr& list) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell) return;
  Options options;
  options.node = list;
  options.rootNode = state_->root();
  options.isRoot = false;
  options.onChanged = onChanged_;
  shell->navigator().push(Gtk::make_managed<TodoListPage>(options, deps_));
}

void TodoListPage::openAddRow(bool atBottom) {
  if (state_->openAddRow(atBottom)) showOpenedAddRow();
}

void TodoListPage::showOpenedAddRow() {
  rebuild();
  // Scroll so the strip shows: the top for slot 0, the end for the bottom.
  auto adj = adjustment_;
  const int slot = state_->inlineSlot();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind != ListRowKind::addRow) continue;
    const double target = slot == 0 ? 0 : offsets_[i] + rows_[i].height / 2 - adj->get_page_size() / 2;
    adj->set_value(std::clamp(target, 0.0, std::max(0.0, offsets_.back() - adj->get_page_size())));
  }
  addEntry_.grab_focus_without_selecting();
}

void TodoListPage::commitAddRow() {
  afterAddRowClosed(state_->commit(addEntry_.get_text()));
}

void TodoListPage::dismissAddRow() {
  if (state_->addRowOpen) afterAddRowClosed(state_->dismissAddRow(addEntry_.get_text()));
}

void TodoListPage::cancelAddRow() {
  state_->cancelAddRow();
  afterAddRowClosed(nullptr);
}

void TodoListPage::afterAddRowClosed(const TodoNodePtr& created) {
  addEntry_.set_text("");
  rebuild();
  if (created) scrollToRowOf(created);
  grab_focus();
}

void TodoListPage::scrollToRowOf(const TodoNodePtr& node) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].node != node) continue;
    auto adj = adjustment_;
    const double view = adj->get_page_size();
    if (offsets_[i] < adj->get_value() || offsets_[i + 1] > adj->get_value() + view) {
      adj->set_value(std::clamp(offsets_[i + 1] - view, 0.0, std::max(0.0, offsets_.back() - view)));
    }
  }
}

void TodoListPage::updateAddStrip() {
  kindButton_.set_label(state_->addAsList ? "📂" : "✓");
  kindButton_.set_tooltip_text(state_->addKindTooltip());
  const auto found = state_->addRowOpen ? state_->suggestions(addEntry_.get_text(), state_->addAsList)
                                        : std::vector<std::string>{};
  if (found.empty()) {
    suggestions_.hide();
  } else {
    std::string text;
    for (const auto& s : found) text += (text.empty() ? "" : "   ") + s;
    suggestions_.set_text(text);
    suggestions_.show();
  }
}

bool TodoListPage::onKey(GdkEventKey* e) {
  if (addEntry_.has_focus()) return false;
  if (e->keyval == GDK_KEY_Escape) {
    if (state_->addRowOpen) {
      cancelAddRow();
      return true;
    }
    return state_->tryEscUndo();
  }
  const gunichar ch = gdk_keyval_to_unicode(e->keyval);
  const bool command = (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
  if (!state_->openAddRowByTyping(ch, command, deps_.settings.addToBottom())) return false;
  showOpenedAddRow();
  addEntry_.set_text(Glib::ustring(1, ch));
  addEntry_.set_position(-1);
  return true;
}

void TodoListPage::placePanes() {
  if (width_ <= 0 || height_ <= 0) return;
  const double pos = state_->axisPos();
  for (int p = 0; p < 5; ++p) {
    panes_[p]->set_size_request(width_, height_);
    // Side panes are shown only while revealed, so hidden ones cost nothing.
    const double offset = (p - pos) * width_;
    panes_[p]->set_visible(std::abs(offset) < width_);
    axis_.move(*panes_[p], static_cast<int>(std::lround(offset)), 0);
  }
  // The list pane takes no input while a side pane covers more than half.
  listPane_.set_sensitive(state_->listPaneTakesInput());
  if (dots_) dots_->setCurrent(state_->pageIndex());
}

void TodoListPage::animateAxisTo(int page) {
  page = std::clamp(page, 0, PageAxis::kLastPage);
  animFrom_ = {state_->trashAnim, state_->vorlagenAnim, state_->dueAnim, state_->timesAnim};
  animTo_ = {PageAxis::trashAt(page), PageAxis::vorlagenAt(page), PageAxis::dueAt(page),
             PageAxis::timesAt(page)};
  double distance = 0;
  for (int i = 0; i < 4; ++i) distance = std::max(distance, std::abs(animTo_[i] - animFrom_[i]));
  animDuration_ = kPaneMs * distance;
  if (animDuration_ <= 0) return;
  animStart_ = g_get_monotonic_time();
  if (!tickId_) {
    tickId_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return tickAxis(); });
  }
}

bool TodoListPage::tickAxis() {
  const double t = std::min(1.0, (g_get_monotonic_time() - animStart_) / 1000.0 / animDuration_);
  const double e = easeOut(t);
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) v[i] = animFrom_[i] + (animTo_[i] - animFrom_[i]) * e;
  state_->setRevealFactors(v[0], v[1], v[2], v[3]);
  placePanes();
  if (t >= 1) {
    tickId_ = 0;
    if (state_->axisPos() == PageAxis::kList) grab_focus();
    axisSettled_.emit(state_->pageIndex());
    return false;
  }
  return true;
}

}  // namespace tamlo
