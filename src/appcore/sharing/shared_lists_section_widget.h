// The root page's part of sharing: the invitations to others' lists waiting
// for an answer (a strip each, above the list) and the lists shared with the
// user (a row each, carried by the list after its done rows). A row opens the list's own page; leaving and
// answering go to the backend, and a refused one is said.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <vector>

#include "models/shared_list_models.h"
#include "platform/preference_store.h"
#include "platform/task.h"
#include "sharing/sharing_service.h"

namespace tamlo::sharing {

struct SharedListsSectionDependencies {
  SharingService& sharing;
  platform::PreferenceStore& preferences;
  std::function<void(const models::SharedListMeta&)> openList;
  // A row drag starts (true) or ends (false), so that the list around the
  // section holds its own gestures meanwhile. Optional.
  std::function<void(bool)> dragActive = {};
  // Each successful read of the shared lists, for whoever shows them too.
  std::function<void(const std::vector<models::SharedListMeta>&)> onListsRead{};
  // The scroll position of the list that carries the section (its parent
  // shows it): a row dragged near the ends of that view scrolls it. Optional.
  std::function<Glib::RefPtr<Gtk::Adjustment>()> carrierScroll{};
};

class SharedListsSection {
 public:
  explicit SharedListsSection(SharedListsSectionDependencies deps);
  ~SharedListsSection();

  // The strips above the list and the section of rows in it.
  Gtk::Widget& invitations() { return invitations_; }
  Gtk::Widget& lists() { return listsFrame_; }
  // Reads both from the backend; a failed read keeps what is shown.
  platform::Task<void> reload();
  // Signed out: nothing is shown.
  void clear();
  // The language changed.
  void relabel() { show(); }
  const std::vector<models::SharedListMeta>& shownLists() const { return lists_; }
  const std::vector<models::SharedListMeta>& shownInvitations() const { return pending_; }

 private:
  void show();
  Gtk::Widget* invitationStrip(const models::SharedListMeta& invitation);
  Gtk::Widget* listRow(const models::SharedListMeta& meta);
  platform::Task<void> respond(models::SharedListMeta invitation, bool accept);
  platform::Task<void> leave(models::SharedListMeta meta);
  void say(const std::string& text);
  // Reordering by the rows' handles, written to the device's order at once.
  Gtk::Widget* dragHandle(const models::SharedListMeta& meta, Gtk::Widget& row);
  void beginDrag(const std::string& id, Gtk::Widget& row, double rootY);
  void followDrag();
  bool tickDrag(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void endDrag(bool drop);

  SharedListsSectionDependencies deps_;
  std::vector<models::SharedListMeta> pending_;
  std::vector<models::SharedListMeta> lists_;
  Gtk::Box invitations_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box listsFrame_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box listsBox_{Gtk::ORIENTATION_VERTICAL, 0};
  struct RowDrag {
    Gtk::Widget* row = nullptr;
    int oldIndex = 0;
    int target = 0;
    std::vector<double> tops;  // the rows' tops in the box at the start, and the end
    double grabOffset = 0;
    double rootY = 0;
    guint tickId = 0;
    gint64 lastFrameUs = 0;
  };
  std::optional<RowDrag> drag_;
  uint64_t generation_ = 0;  // a read that started before a newer one is dropped
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::sharing
