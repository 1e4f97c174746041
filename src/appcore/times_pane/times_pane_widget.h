// The times pane on the list screen's axis, right of the tasks pane: the
// period with its groups and totals, the month calendar and the day view,
// the entry sheet, the CSV export and the pane's keys. Every decision comes
// from TimesPaneState and the rules beside it; this only shows them.
#pragma once

#include <gtkmm.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attachments/file_picker.h"
#include "list/side_pane.h"
#include "platform/change_notifier.h"
#include "platform/task.h"
#include "theme/color.h"
#include "times/time_tracking_service.h"
#include "times_pane/calendar.h"
#include "times_pane/csv_save.h"
#include "times_pane/row_offsets.h"
#include "times_pane/times_pane_state.h"
#include "widgets/list_dependencies.h"
#include "widgets/page_chrome.h"
#include "widgets/pane_activity.h"

namespace tamlo::times_pane {

class TimesPaneWidget : public Gtk::Box, public SidePane {
 public:
  struct Options {
    SidePaneHost* host = nullptr;
    times::TimeTrackingService* service = nullptr;
    // The signed-in user; none: the pane shows its sign-in prompt.
    std::function<std::optional<std::string>()> userId;
    attachments::FilePicker* files = nullptr;
  };
  TimesPaneWidget(Options options, ListDependencies deps);
  ~TimesPaneWidget() override;

  int axisPage() const override;
  std::string title() const override;
  Gtk::Widget& widget() override { return *this; }
  void setActive(bool active) override;
  void refresh() override;
  void prepareShow() override;

  TimesPaneState& state() { return *state_; }
  // The row widgets that exist: those in view and one beyond each end.
  size_t builtRows() const { return built_.size(); }
  // The list's scroll position; none while no list is shown.
  Glib::RefPtr<Gtk::Adjustment> listScroll();
  void showAddSheet(std::optional<Day> day);
  void showEditSheet(const TimeEntry& entry);
  // Asks where, then streams the period's stopped entries there.
  platform::Task<SaveOutcome> exportCsv();

 private:
  void buildHeader();
  void buildPeriodRow();
  void fillHeaderButtons();
  void scheduleRebuild();
  void reloadIfShown();
  void rebuild();
  void showList();
  Gtk::ScrolledWindow* makeList();
  void startList(Gtk::ScrolledWindow* scroller);
  void measureRows();
  void placeRows();
  void placeRowsLater();
  void dropRow(size_t index);
  void revealEntry(const std::string& id);
  struct CalendarFill {
    Day anchor, today;
    CalendarGrid grid;
    std::array<int64_t, 32> totals{};
    int next = 0;  // the next cell to build
  };
  void showCalendar();
  void fillCalendar(std::shared_ptr<CalendarFill> fill);
  void showDayView();
  Gtk::Widget* entryRow(const TimeEntry& e);
  Gtk::Widget* summaryRow(const ListItem& item);
  Gtk::Widget* emptyState();
  Gtk::Widget* loginPrompt();
  void tick();
  bool onKey(GdkEventKey* event);
  void askDelete(const TimeEntry& e);
  void computeColors();
  std::optional<theme::Argb> colorOf(const TimeEntry& e);
  void toast(const std::string& text);
  void setBody(Gtk::Widget* w);

  Options options_;
  ListDependencies deps_;
  std::shared_ptr<TimesPaneState> state_;
  std::unique_ptr<DateLabels> labels_;
  std::map<std::string, theme::Argb> colors_;
  TodoNodePtr colorRoot_;
  bool colorsKnown_ = false;
  TodoNodePtr shownRoot_;  // the tree the body was last built for
  std::optional<std::string> shownUser_;
  bool active_ = false;
  widgets::IdleRebuild idleRebuild_{[this] { rebuild(); }};
  uint32_t headerColor_ = 0xFF333333;

  Gtk::EventBox header_;
  Gtk::Box headerBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::EventBox logoBox_;
  Gtk::Label title_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box periodRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button previous_;
  Gtk::Label anchorLabel_;
  Gtk::Button next_;
  Gtk::Overlay frame_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Layout* rows_ = nullptr;
  Gtk::Grid* calendar_ = nullptr;
  std::vector<ListItem> items_;
  RowOffsets offsets_;
  int rowsWidth_ = 0;
  RowHeights rowHeights_{};  // 0: not measured yet
  bool placeLater_ = false;
  // Row widgets by their index in items_.
  std::map<size_t, Gtk::Widget*> built_;
  // Running rows' duration labels, by entry id: ticks redraw only these.
  std::map<std::string, Gtk::Label*> running_;
  // Entry rows by id: a new selection redraws them without a rebuild.
  std::map<std::string, Gtk::Widget*> entryRows_;
  std::optional<uint64_t> builtRevision_;
  std::string labelsLocale_;
  std::unique_ptr<widgets::NavEdge> leftEdge_;
  Glib::RefPtr<Gtk::GestureDrag> headerDrag_;
  Glib::RefPtr<Gtk::GestureDrag> bodyDrag_;
  ListenerSubscription stateSub_;
  ListenerSubscription trackerSub_;
  ListenerSubscription settingsSub_;
  ListenerSubscription themeSub_;
  bool timerWasActive_ = false;
  platform::Lifetime lifetime_;
};

// Registers a times pane with the list screen, which puts it into the times
// slot and keeps it told when it is in view. The pane is owned by the slot.
TimesPaneWidget* attachTimesPane(SidePaneHost& host, TimesPaneWidget::Options options, ListDependencies deps);

}  // namespace tamlo::times_pane
