// The mail view: header, the blocked-images bar, the body in the hardened
// web view, the attachments and the reply bar. What it decides comes from
// core (colours, preparation, reply starts); the page host gives it the
// actions that leave it (compose, save, hand-off, links).
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/compose_state.h"
#include "mail/mail_body_view.h"
#include "mail/mail_html.h"
#include "mail/mail_service.h"
#include "mail/mail_view_hooks.h"
#include "models/mail_models.h"

namespace tamlo::mail {

struct MailViewLook {
  bool dark = false;
  theme::Argb highestSurface = 0xFF2B2B2B;
  theme::Argb surface = 0xFFFFFFFF;
  theme::Argb onSurface = 0xFF1A1A1A;
  std::string userEmail;
  std::string inboundDomain;
  std::string forwardPrefix = "Fwd: ";
};

class MailView : public Gtk::Box {
 public:
  MailView(MailService& service, const std::filesystem::path& filterFolder, models::TaskMail mail,
           MailViewLook look, MailViewHooks hooks);
  ~MailView() override;

  bool loaded() const { return loaded_; }
  bool changed() const { return changed_; }
  bool imagesShown() const { return imagesShown_; }
  bool busy() const { return busy_; }
  // None when the web view's module could not be loaded: the page says so.
  MailBodyView* body() { return body_.get(); }
  void setOriginalColours(bool on);

 private:
  platform::Task<void> load();
  void buildHeader();
  void rebuildBody();
  void rebuildAttachments();
  Gtk::Button* textButton(const std::string& label, const char* name, std::function<void()> onClick);
  void addTool(Gtk::Box& tools, const std::string& label, const char* name, std::function<void()> onClick);
  // Busy while it runs; a true result closes the page as changed.
  void runAction(std::function<platform::Task<bool>()> action);
  // Busy while it runs; the page stays.
  void runBusy(std::function<platform::Task<void>()> action);
  void setBusy(bool busy);
  platform::Task<void> markUnread();

  MailService& service_;
  models::TaskMail mail_;
  MailViewLook look_;
  MailViewHooks hooks_;
  std::unique_ptr<MailBodyView> body_;
  std::optional<std::string> html_;
  std::vector<models::MailAttachment> attachments_;
  bool loaded_ = false;
  bool changed_ = false;
  bool imagesShown_ = false;
  bool original_ = false;
  bool busy_ = false;
  Gtk::Box* tools_ = nullptr;  // the title's buttons
  Gtk::Box header_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box blockedBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box bodyBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label notice_;
  Gtk::Box attachmentsBox_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::mail
