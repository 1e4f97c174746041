// The detail page's attachment section: the task's files, an add button
// that turns into a progress ring while a file uploads, and per file open,
// save elsewhere and delete.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "attachments/attachment_list_state.h"
#include "attachments/detail_media.h"
#include "platform/task.h"

namespace tamlo::attachments {

class AttachmentsSection : public Gtk::EventBox {
 public:
  AttachmentsSection(DetailMedia& media, std::string taskId, uint32_t bandArgb, bool editable);

  AttachmentListState& state() { return *state_; }
  void addFile();
  void open(const models::TaskAttachment& attachment);
  void saveElsewhere(const models::TaskAttachment& attachment);
  void remove(const models::TaskAttachment& attachment);

 private:
  void rebuild();
  Gtk::Widget* makeRow(const models::TaskAttachment& attachment, size_t index);
  // Whether the row's latest press turned into a swipe (then it does not open).
  std::shared_ptr<bool> addSwipe(Gtk::EventBox& tap, Gtk::Box& row, const models::TaskAttachment& attachment);
  platform::Task<void> runAdd();
  platform::Task<void> runOpen(models::TaskAttachment attachment);
  platform::Task<void> runView(models::TaskAttachment attachment);
  platform::Task<void> runSave(models::TaskAttachment attachment);
  platform::Task<void> runRemove(models::TaskAttachment attachment);
  void snack(const std::string& text, int64_t ms);

  DetailMedia& media_;
  std::string taskId_;
  bool editable_;
  std::unique_ptr<AttachmentListState> state_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box heading_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::ScrolledWindow scroll_;
  platform::Lifetime lifetime_;
  // Last: the rows' gestures go before the rows they watch.
  std::vector<Glib::RefPtr<Gtk::GestureDrag>> swipes_;
};

}  // namespace tamlo::attachments
