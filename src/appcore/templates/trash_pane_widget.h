// The trash pane on the list screen's axis, left of the templates pane: the
// task trash and the template trash merged newest first, restore and delete
// for good per row, emptying both with its undo, and the pane's keys. Every
// decision comes from TrashPaneState and TrashSelection.
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "list/side_pane.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "templates/templates_wiring.h"
#include "templates/trash_pane_state.h"
#include "widgets/list_dependencies.h"
#include "widgets/page_chrome.h"
#include "widgets/pane_activity.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo::templates {

class TrashPaneWidget : public Gtk::Box, public SidePane {
 public:
  struct Options {
    SidePaneHost* host = nullptr;      // the screen the pane sits on
    std::function<void()> onSaveTree;  // the screen's save road
    FinalDeletion deletion;            // how tasks are deleted for good
  };
  TrashPaneWidget(Options options, TemplateService& templates, ListDependencies deps);
  ~TrashPaneWidget() override;

  int axisPage() const override;
  std::string title() const override;
  Gtk::Widget& widget() override { return *this; }
  void setActive(bool active) override;
  void refresh() override;
  void prepareShow() override { rebuild(); }

  TrashPaneState& state() { return *state_; }
  const TrashSelection& selection() const { return selection_; }
  // The entries as the rows show them now.
  const std::vector<TrashPaneEntry>& shownEntries() const { return entries_; }
  // Asks, then empties both trashes (the header's button).
  void askEmptyTrash();
  // Asks, then deletes the entry for good (a row's button, the keys).
  void askDeleteForGood(TrashPaneEntry entry);
  // The rows built now: only those in view (and one beyond each end).
  size_t builtRowCount() const { return built_.size(); }
  // Every row is this high: a long or many-line title is cut to one line.
  static constexpr int kRowHeight = 72;

 private:
  void buildHeader();
  void makeState();
  void scheduleRebuild();
  void rebuild();
  void fillEmptyButton();
  Gtk::Widget* buildRow(const TrashPaneEntry& entry);
  // Builds the rows that came into view and drops those that left it.
  void placeRows();
  void dropRows();
  void scrollToSelected();
  void markSelection();
  void showContextSheet(const TrashPaneEntry& entry);
  bool onKey(GdkEventKey* event);
  void deleteNow(TrashPaneEntry entry);

  Options options_;
  TemplateService& templates_;
  ListDependencies deps_;
  TodoNodePtr stateRoot_;
  std::shared_ptr<TrashPaneState> state_;
  TrashSelection selection_;
  std::vector<TrashPaneEntry> entries_;
  bool active_ = false;
  widgets::IdleRebuild idleRebuild_{[this] { rebuild(); }};
  uint32_t headerColor_ = 0xFF333333;

  Gtk::EventBox header_;
  Gtk::Box headerBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::EventBox logoBox_;
  widgets::VelkanstromTamloLogo* logo_ = nullptr;
  Gtk::Label title_;
  Gtk::Widget* ownerFilter_ = nullptr;
  Gtk::Box emptySlot_;
  bool emptyShown_ = false;
  ListenerSubscription settingsSub_;
  ListenerSubscription templatesSub_;
  ListenerSubscription themeSub_;  // the folder icons follow the look
  Gtk::Overlay frame_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Overlay body_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Layout rows_;
  std::map<size_t, Gtk::Widget*> built_;  // by index in entries_
  int rowsWidth_ = 0;
  Gtk::Box emptyState_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Image emptyIcon_;
  Gtk::Label emptyText_;
  std::unique_ptr<widgets::NavEdge> rightEdge_;
  Glib::RefPtr<Gtk::GestureDrag> headerDrag_;
  Glib::RefPtr<Gtk::GestureDrag> bodyDrag_;
  platform::Lifetime lifetime_;
};

// Registers a trash pane with the list screen, which puts it into the trash
// slot and keeps it told when it is in view. The pane is owned by the slot.
TrashPaneWidget* attachTrashPane(SidePaneHost& host, TemplatesServices& services,
                                 TrashPaneWidget::Options options, ListDependencies deps);

}  // namespace tamlo::templates
