// The task page's parts that features contribute (the timer, the mail
// section, the owner buttons, recurrence): each fills what it shows into the
// page's options and dependencies, so the host that opens the page names none.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "detail/detail_page.h"
#include "detail/detail_page_state.h"
#include "tree/todo_node.h"

namespace tamlo::detail {

// The task a page opens on, as the host sees it. Sections join only pages of
// the user's own tasks.
struct DetailSectionRequest {
  TodoNodePtr node;
  TodoNodePtr root;
  bool signedIn = false;
  bool canEdit = false;
  // The list's own timer flow: a start asks first, a stop reports.
  std::function<void()> startTimer;
  std::function<void()> stopTimer;
};

using DetailSection = std::function<void(const DetailSectionRequest&, DetailOptions&, DetailDependencies&)>;

class DetailSections {
 public:
  void add(DetailSection section) { sections_.push_back(std::move(section)); }
  void apply(const DetailSectionRequest& request, DetailOptions& options, DetailDependencies& deps) const {
    for (const auto& section : sections_) section(request, options, deps);
  }

 private:
  std::vector<DetailSection> sections_;
};

}  // namespace tamlo::detail
