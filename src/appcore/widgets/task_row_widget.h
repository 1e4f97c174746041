// One recycled row of the list pane. It shows what the page hands it in a
// TaskRowView and reports taps and swipes through the view's callbacks; it
// keeps no state beyond a swipe under way, so the page can rebind it to any
// row while scrolling.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "widgets/page_chrome.h"
#include "widgets/row_swipe_gtk.h"
#include "widgets/rules/task_row_model.h"

namespace tamlo::widgets {

struct TaskRowView {
  enum class Mode { task, list, done, divider, showDone, pill };
  Mode mode = Mode::task;
  std::string key;
  std::string title;
  int openChildren = 0;
  bool favorite = false;
  bool highlighted = false;
  bool expanded = false;  // the show-done line while the done rows show
  uint32_t color = 0xFF333333;
  int textShadows = 1;  // 0..2, by textShadowCount of color
  uint32_t folderColor = 0xFFFFFFFF;
  RowControls controls;
  // The tasks pane's list path after the team (empty: none), fainter on a
  // done row; and a handle that only keeps its place (faint, no drag).
  std::string pathLabel;
  bool pathDone = false;
  // The tasks pane's texts: a done title, its strike and the due line in the
  // palette's muted, faint and body colours rather than in faded white.
  bool themedTexts = false;
  bool dragInert = false;
  RowSwipeRights swipe;
  RowSwipeBackground swipeRightBackground, swipeLeftBackground;
  std::function<void()> onOpen;  // title area, the list tile's open parts, lines and pill
  // A second tap on the title area soon after the first. When set, a tap on
  // the title waits the double-click time before it opens.
  std::function<void()> onDoubleTap;
  std::function<void()> onBadge;  // the badge icon
  std::function<void()> onFavorite;
  std::function<void()> onTimer;
  std::function<void()> onDelete;
  std::function<void()> onManageAccess;  // a shared list's share settings
  std::function<void()> onContext;       // a right click on a task or list row
  std::function<void(int)> onSwipe;      // +1 right, -1 left, after the row is back in place
  // A press on an enabled drag handle and its moves, with the pointer's y on
  // the screen (the row itself moves while it is dragged).
  enum class HandlePhase { begin, move, end, cancel };
  std::function<void(HandlePhase, double rootY)> onHandleDrag;
};

class TaskRowWidget : public Gtk::EventBox {
 public:
  TaskRowWidget();
  ~TaskRowWidget() override;
  void bind(TaskRowView view);
  const std::string& boundKey() const { return view_.key; }
  double swipeOffset() const { return swipe_->offset(); }
  // The page's rebuild count when this widget was bound.
  uint64_t generation = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void shiftContent(double dx);
  void strikeThrough(const Cairo::RefPtr<Cairo::Context>& cr);
  void drawSwipeBackground(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);
  bool nodeRow() const;
  void buildHandleDrag();
  void reportHandle(TaskRowView::HandlePhase phase);

  TaskRowView view_;
  // Declared before the swipe, which calls back into it.
  double offset_ = 0;
  sigc::connection pendingTap_;  // a title tap waiting for a second one
  bool doubleTapped_ = false;    // the release after a double tap opens nothing
  // While a tap waits: any key or press in the window ends the wait.
  sigc::connection cancelKey_;
  Glib::RefPtr<Gtk::GestureMultiPress> cancelPress_;
  void buildTitleTaps();
  void cancelOnNextAction();
  void dropPendingTap();
  std::unique_ptr<RowSwipe> swipe_;
  Glib::RefPtr<Gtk::GestureDrag> handleDrag_;
  bool handleDragging_ = false;

  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::EventBox folderArea_;
  Gtk::Image folder_;
  Gtk::EventBox titleArea_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box titleLine_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image arrow_;              // the show-done line's arrow
  AutoFitText title_{"", false};  // one line when it fits, else two
  Gtk::Image lock_;
  Gtk::Box second_{Gtk::ORIENTATION_HORIZONTAL, 3};
  Gtk::Image repeat_;
  Gtk::Label due_;
  Gtk::Label separator_;
  Gtk::Label team_;
  Gtk::Label assignee_;
  Gtk::Label path_;
  Gtk::EventBox openArea_;
  Gtk::Box openBox_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label count_;
  Gtk::Image chevron_;
  Gtk::Button manage_;
  Gtk::Image manageIcon_;
  Gtk::Button badge_;
  Gtk::DrawingArea badgeIcon_;
  Gtk::Button star_;
  Gtk::Image starIcon_;
  Gtk::Image starMark_;
  Gtk::Button timer_;
  Gtk::Image timerIcon_;
  Gtk::Button delete_;
  Gtk::Image deleteIcon_;
  Gtk::EventBox dragArea_;
  Gtk::Image dragHandle_;
};

}  // namespace tamlo::widgets
