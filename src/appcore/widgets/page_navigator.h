// A stack of pages: push opens a page over the current one, pop returns.
// The first page can never be popped.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <vector>

namespace tamlo::widgets {

class PageNavigator : public Gtk::Stack {
 public:
  PageNavigator();
  // Takes a managed widget. onPopped runs when the page leaves the stack.
  void push(Gtk::Widget* page, std::function<void()> onPopped = {});
  // false when only the first page is left.
  bool pop();
  size_t depth() const { return pages_.size(); }
  bool canPop() const { return pages_.size() > 1; }
  Gtk::Widget* top() const { return pages_.empty() ? nullptr : pages_.back().widget; }

 private:
  struct Entry {
    Gtk::Widget* widget;
    std::function<void()> onPopped;
  };
  std::vector<Entry> pages_;
  int counter_ = 0;
};

}  // namespace tamlo::widgets
