// The templates pane on the list screen's axis (between the trash and the
// list) and, in the same class, a template list's sub-list page pushed over
// the screen. Rows, the add row, the hover line, pulls, renames, the action
// sheet and the use-template dialog; every decision is TemplatesPaneState's.
// Its definitions are spread by concern: the pane as a whole, the rows, the
// add row with pulls, keys with renames, the sheet.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "list/side_pane.h"
#include "platform/change_notifier.h"
#include "templates/template_service.h"
#include "templates_pane/templates_pane_rules.h"
#include "templates_pane/use_template.h"
#include "widgets/eased_value_gtk.h"
#include "widgets/list_dependencies.h"
#include "widgets/page_chrome.h"
#include "widgets/pane_activity.h"
#include "widgets/row_drag_gtk.h"
#include "widgets/rules/page_axis.h"
#include "widgets/rules/pointer_motion.h"
#include "widgets/spread_gesture_gtk.h"
#include "widgets/task_row_widget.h"
#include "widgets/wheel_scroll_gtk.h"

namespace tamlo::templates_pane {

class TemplatesPaneWidget : public Gtk::Box, public SidePane {
 public:
  struct Options {
    SidePaneHost* host = nullptr;  // the screen; none on a sub-list page
    TodoNodePtr node;              // a sub-list page's list; none: the root
    // Copies a template into the task tree (the pane only).
    std::function<void(TodoNodePtr, TemplateUse)> onUseTemplate;
  };
  TemplatesPaneWidget(Options options, templates::TemplateService& templates, ListDependencies deps);
  ~TemplatesPaneWidget() override;

  int axisPage() const override;
  std::string title() const override;
  Gtk::Widget& widget() override { return *this; }
  void setActive(bool active) override;
  void refresh() override { idleRebuild_.schedule(); }
  void prepareShow() override { rebuild(); }

  TemplatesPaneState& state() { return *state_; }
  bool isPanel() const { return options_.host != nullptr; }
  // The open sub-list page, if one was pushed from here.
  TemplatesPaneWidget* subPage() const { return subPage_; }
  // The rows' widgets as shown now, in display order.
  std::vector<widgets::TaskRowWidget*> shownRows() const;

  // Operations the rows, sheet and keys reach.
  void showContextSheet(const TodoNodePtr& n);
  void showUseTemplateDialog(const TodoNodePtr& t);
  void pickColor(const TodoNodePtr& n);
  void changeOwner(const TodoNodePtr& n);
  void changeBillable(const TodoNodePtr& n);
  void pushSubList(const TodoNodePtr& n);
  // The hover line's click at gap index.
  void insertAtGap(int index);

 private:
  void makeState();
  void buildHeader();
  void fillHeader();
  void buildBody();
  void buildAddRow();
  void buildRenameRow();
  void buildGestures();
  void scheduleRebuild() { idleRebuild_.schedule(); }
  void buildAddRowFling();
  void rebuild();
  void placeRows();
  double rowTop(size_t displayIndex) const;
  widgets::TaskRowView viewFor(const TodoNodePtr& n, size_t index);
  uint32_t surfaceColor();
  void onHandleDrag(const std::string& key, widgets::TaskRowView::HandlePhase phase, double rootY);
  bool onKey(GdkEventKey* e);
  void onPointerMotion(GdkEventMotion* e);
  void finishMousePull();
  void showPulls();
  static void showBand(Gtk::Box& band, double height);
  // Eases the rows to offset, within their extent.
  void scrollTo(double offset, double durationMs);
  void focusRenameSoon();
  void endRename(bool commit);
  void commitAdd();
  void pickAddColor();
  void confirmRemove(const TodoNodePtr& n);
  void scrollToHighlighted();
  void close();
  void saved();  // the template change callback

  Options options_;
  templates::TemplateService& templates_;
  ListDependencies deps_;
  std::unique_ptr<TemplatesPaneState> state_;
  std::shared_ptr<SnackMessenger> messenger_;
  TodoNodePtr stateRoot_;
  widgets::PaneActivity activity_{*this};
  bool mousePulling_ = false;
  double pullStartY_ = 0;
  bool pullAtTop_ = false, pullAtBottom_ = false;
  std::optional<int> hoverIndex_;
  BackSwipe backSwipe_;  // a sub-list page's swipe back
  uint32_t headerColor_ = 0xFF333333;
  uint32_t renameColor_ = 0xFF333333;
  TemplatesPaneWidget* subPage_ = nullptr;
  std::vector<TodoNodePtr> visible_;

  Gtk::Overlay frame_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::EventBox header_;
  Gtk::Box headerBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Overlay body_;
  Gtk::Box bodyColumn_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box topPull_, bottomPull_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_ = Gtk::Adjustment::create(0, 0, 0, 38, 300, 0);
  Gtk::Box scroller_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::EventBox rowsArea_;
  Gtk::Layout rowsLayout_;
  Gtk::Scrollbar scrollbar_{adjustment_, Gtk::ORIENTATION_VERTICAL};
  std::vector<widgets::TaskRowWidget*> pool_;
  // What each pooled widget shows: the node id and the rebuild it was bound in.
  std::vector<std::pair<std::string, uint64_t>> poolKeys_;
  uint64_t generation_ = 0;
  Gtk::Box emptyState_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box loginHint_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::EventBox hoverLine_;
  // The add row: kind or colour, field, commit, close.
  Gtk::EventBox addRow_;
  Gtk::Box addBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button addKind_, addColor_, addCommit_, addClose_;
  Gtk::Entry addEntry_;
  uint32_t addRowColor_ = 0xFF333333;
  // The rename row: the field, then commit and cancel.
  Gtk::EventBox renameRow_;
  Gtk::Box renameBox_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Entry renameEntry_;
  Gtk::Button renameCommit_, renameCancel_;
  Gtk::Entry titleEntry_;  // a sub-list page renaming its own list
  std::unique_ptr<widgets::NavEdge> leftEdge_, rightEdge_;
  Glib::RefPtr<Gtk::GestureDrag> headerDrag_;
  Glib::RefPtr<Gtk::GestureDrag> bodyDrag_;
  Glib::RefPtr<Gtk::GestureDrag> addFling_;
  FlingTracker addFlingTrack_;
  bool addFlingCounts_ = false;  // a mouse press in the field selects text instead
  std::unique_ptr<widgets::SpreadGesture> spread_;
  std::unique_ptr<widgets::WheelScroll> wheel_;
  widgets::EasedValue scroll_{*this, [this](double v) { adjustment_->set_value(v); }};
  widgets::EasedValue topBand_{*this, [this](double h) { showBand(topPull_, h); }};
  widgets::EasedValue bottomBand_{*this, [this](double h) { showBand(bottomPull_, h); }};
  ListenerSubscription templatesSub_;
  ListenerSubscription settingsSub_;
  ListenerSubscription themeSub_;
  RowDragDriver rowDrag_;
  widgets::IdleRebuild idleRebuild_{[this] { rebuild(); }};
  platform::Lifetime lifetime_;
};

// Registers the templates pane with the list screen, which puts it into the
// templates slot. onSaveTree: the task tree's save road, for used templates.
TemplatesPaneWidget* attachTemplatesPane(SidePaneHost& host, templates::TemplateService& store,
                                         std::function<void()> onSaveTree, ListDependencies deps);

}  // namespace tamlo::templates_pane
