// One recycled row of the list pane. It shows what the page hands it in a
// TaskRowView and reports taps through the view's callbacks; it keeps no
// state of its own, so the page can rebind it to any row while scrolling.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tamlo::widgets {

struct TaskRowView {
  enum class Mode { task, list, done, divider, showDone, pill };
  Mode mode = Mode::task;
  std::string key;
  std::string title;
  std::string dueText;
  bool dueOverdue = false;
  bool recurring = false;
  int openChildren = 0;
  bool favorite = false;
  bool editable = true;
  bool highlighted = false;
  uint32_t color = 0xFF333333;
  std::function<void()> onToggle;
  std::function<void()> onDelete;
  std::function<void()> onFavorite;
  std::function<void()> onOpen;
};

class TaskRowWidget : public Gtk::EventBox {
 public:
  TaskRowWidget();
  void bind(TaskRowView view);
  const std::string& boundKey() const { return view_.key; }
  // The page's rebuild count when this widget was bound.
  uint64_t generation = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  TaskRowView view_;
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button check_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label due_;
  Gtk::Label count_;
  Gtk::Button star_;
  Gtk::Button delete_;
  Gtk::Button open_;
};

}  // namespace tamlo::widgets
