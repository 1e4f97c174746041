// A shared list opened by its link, for anyone: the list's title on its
// theme's gradient and its direct entries below, read-only. Loads once.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "platform/task.h"
#include "sharing/share_token_view.h"
#include "sharing/sharing_service.h"

namespace tamlo::sharing {

class ShareTokenPage : public Gtk::Box {
 public:
  ShareTokenPage(SharingService& sharing, std::string token);
  ~ShareTokenPage() override;

  bool loading() const { return loading_; }
  const ShareTokenView& view() const { return view_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  platform::Task<void> load();
  void rebuild();
  void close();
  Gtk::Widget* header();
  Gtk::Widget* body();
  Gtk::Widget* entries();
  Gtk::Widget* entryRow(const TodoNode& node, theme::Argb color);

  SharingService& sharing_;
  std::string token_;
  ShareTokenView view_;
  bool loading_ = true;
  std::optional<std::string> error_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::sharing
