#include "accounts/two_factor_page.h"

#include <librsvg/rsvg.h>
#include <qrencode.h>

#include "accounts/auth_forms.h"
#include "accounts/auth_service.h"
#include "accounts/totp_qr.h"
#include "l10n/app_texts.h"
#include "platform/log.h"
#include "platform/text.h"
#include "theme/app_palette.h"
#include "theme/theme_css.h"

namespace tamlo::accounts {
namespace {

using ui::texts;

constexpr int kQrSize = 200;
constexpr int64_t kCopiedSnackMs = 2000;

}  // namespace

// ---- QR code ------------------------------------------------------------------------------

QrCodeView::~QrCodeView() {
  clear();
}

void QrCodeView::clear() {
  if (svg_) g_object_unref(svg_);
  svg_ = nullptr;
  modules_ = 0;
  dark_.clear();
}

bool QrCodeView::setSvg(const std::string& svg) {
  clear();
  // No base file: the picture cannot pull in anything from disk or network.
  GInputStream* in =
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GError* error = nullptr;
  svg_ = rsvg_handle_new_from_stream_sync(in, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(in);
  if (error) {
    log::error("auth", "QR code picture unreadable", error->message);
    g_error_free(error);
  }
  set_size_request(kQrSize, kQrSize);
  queue_draw();
  return svg_ != nullptr;
}

bool QrCodeView::setText(const std::string& text) {
  clear();
  QRcode* qr = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!qr) return false;
  modules_ = qr->width;
  dark_.resize(static_cast<size_t>(modules_) * modules_);
  for (size_t i = 0; i < dark_.size(); ++i) dark_[i] = (qr->data[i] & 1) != 0;
  QRcode_free(qr);
  set_size_request(kQrSize, kQrSize);
  queue_draw();
  return true;
}

bool QrCodeView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double side = std::min(get_allocated_width(), get_allocated_height());
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(0, 0, side, side);
  cr->fill();
  if (svg_) {
    RsvgRectangle viewport{0, 0, side, side};
    GError* error = nullptr;
    rsvg_handle_render_document(svg_, cr->cobj(), &viewport, &error);
    if (error) g_error_free(error);
    return true;
  }
  if (modules_ == 0) return true;
  const int quiet = 4;
  const double unit = side / (modules_ + 2 * quiet);
  cr->set_source_rgb(0, 0, 0);
  for (int y = 0; y < modules_; ++y) {
    for (int x = 0; x < modules_; ++x) {
      if (dark_[static_cast<size_t>(y) * modules_ + x])
        cr->rectangle((x + quiet) * unit, (y + quiet) * unit, unit, unit);
    }
  }
  cr->fill();
  return true;
}

// ---- setup ---------------------------------------------------------------------------------

TwoFactorSetupPage::TwoFactorSetupPage(AuthService& auth, std::function<void()> onDone)
    : AuthPage({.name = "tamlo-2fa-setup-page",
                .titleBar = true,
                .backButton = true,
                .title = texts().setup2FA()}),
      auth_(auth),
      onDone_(std::move(onDone)),
      enable_(texts().enable2FA(), "tamlo-2fa-setup-enable", [this] { spawn(verify(), "auth"); }) {
  spinner_.set_size_request(36, 36);
  spinner_.start();
  column().pack_start(spinner_, false, false);
  code_.signal_activate().connect([this] { spawn(verify(), "auth"); });
  signal_map().connect([this] { start(); });
}

void TwoFactorSetupPage::start() {
  if (started_) return;
  started_ = true;
  spawn(startEnrollment(), "auth");
}

void TwoFactorSetupPage::clearColumn() {
  for (Gtk::Widget* child : column().get_children()) column().remove(*child);
}

platform::Task<void> TwoFactorSetupPage::startEnrollment() {
  const platform::AliveToken alive = lifetime_.token();
  std::exception_ptr failure;
  try {
    enrollment_ = co_await auth_.enrollTotp();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  showSetup();
  if (failure) {
    // Reported once; without an enrolment every code is answered as invalid.
    showAuthMessage(*this, texts().twoFactorSetupErrorPrefix(describeError(failure)));
  }
}

void TwoFactorSetupPage::showSetup() {
  clearColumn();
  addText(texts().scan2FATitle(), 18, true);
  addText(texts().scan2FAInstructions(), 13);
  const bool hasSvg = enrollment_ && svgFromQrCode(enrollment_->qrCode);
  if (enrollment_ && (hasSvg || !enrollment_->uri.empty())) {
    auto* qr = Gtk::make_managed<QrCodeView>();
    qr->set_name("tamlo-2fa-setup-qr");
    qr->set_halign(Gtk::ALIGN_CENTER);
    const bool drawn = hasSvg ? qr->setSvg(*svgFromQrCode(enrollment_->qrCode)) : false;
    if (drawn || qr->setText(enrollment_->uri)) column().pack_start(*qr, false, false);
  }
  if (enrollment_ && !enrollment_->secret.empty()) {
    addText(texts().enterManually(), 13);
    auto* box = Gtk::make_managed<Gtk::Button>();
    box->set_name("tamlo-2fa-setup-secret");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* secret = Gtk::make_managed<Gtk::Label>(enrollment_->secret);
    secret->set_selectable(false);
    secret->set_line_wrap(true);
    secret->set_line_wrap_mode(Pango::WRAP_CHAR);
    auto attrs = Pango::AttrList();
    auto mono = Pango::Attribute::create_attr_family("monospace");
    attrs.insert(mono);
    secret->set_attributes(attrs);
    row->pack_start(*secret, true, true);
    auto* copy = Gtk::make_managed<Gtk::Image>();
    copy->set_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
    row->pack_end(*copy, false, false);
    box->add(*row);
    box->signal_clicked().connect([this] { copySecret(); });
    column().pack_start(*box, false, false);
  }
  addText(texts().confirmCode(), 13);
  column().pack_start(code_, false, false);
  column().pack_start(enable_, false, false);
  column().show_all();
}

void TwoFactorSetupPage::copySecret() {
  if (!enrollment_ || enrollment_->secret.empty()) return;
  Gtk::Clipboard::get()->set_text(enrollment_->secret);
  showAuthMessage(*this, texts().secretCopied(), kCopiedSnackMs);
}

platform::Task<void> TwoFactorSetupPage::verify() {
  if (verifying_) co_return;
  const std::string code(trimText(code_.get_text().raw()));
  if (!isCompleteCode(code) || !enrollment_) {
    showAuthMessage(*this, texts().twoFactorInvalidCode());
    co_return;
  }
  const platform::AliveToken alive = lifetime_.token();
  verifying_ = true;
  enable_.setLoading(true);
  const std::exception_ptr failure = co_await failureOf(auth_.verifyTotp(enrollment_->id, code));
  if (!alive) co_return;
  verifying_ = false;
  enable_.setLoading(false);
  if (failure) {
    showAuthMessage(*this, failureText(failure, texts().twoFactorWrongCode(), texts()));
    co_return;
  }
  showSuccess();
}

void TwoFactorSetupPage::showSuccess() {
  // Neither the secret nor the address stays once the factor is on.
  enrollment_.reset();
  clearColumn();
  addIcon("security-high-symbolic");
  addText(texts().twoFactorEnabled(), 20, true, true);
  addText(texts().twoFactorEnabledBody(), 14, false, true);
  addTextButton(texts().done(), "tamlo-2fa-setup-done", [this] {
    auto done = onDone_;
    popPage(*this);
    if (done) done();
  });
  column().show_all();
}

// ---- code after a password sign-in ----------------------------------------------------------------

TwoFactorVerifyPage::TwoFactorVerifyPage(AuthService& auth, std::string factorId)
    : AuthPage({.name = "tamlo-2fa-verify-page", .titleBar = true, .backButton = true}),
      auth_(auth),
      factorId_(std::move(factorId)),
      confirm_(texts().confirm(), "tamlo-2fa-verify-confirm", [this] { spawn(verify(), "auth"); }) {
  addIcon("security-medium-symbolic");
  addText(texts().twoFactorAuth(), 20, true, true);
  addText(texts().twoFactorAuthHint(), 14, false, true);
  code_.signal_activate().connect([this] { spawn(verify(), "auth"); });
  column().pack_start(code_, false, false);
  column().pack_start(confirm_, false, false);
  Gtk::Button& out =
      addTextButton(texts().signOut(), "tamlo-2fa-verify-signout", [this] { spawn(signOut(), "auth"); });
  out.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textFaint));
  out.set_halign(Gtk::ALIGN_CENTER);
  signal_map().connect([this] { code_.grab_focus(); });
}

platform::Task<void> TwoFactorVerifyPage::verify() {
  if (busy_) co_return;
  const std::string code(trimText(code_.get_text().raw()));
  if (!isCompleteCode(code)) {
    showAuthMessage(*this, texts().twoFactorInvalidCode());
    co_return;
  }
  const platform::AliveToken alive = lifetime_.token();
  busy_ = true;
  confirm_.setLoading(true);
  const std::exception_ptr failure = co_await failureOf(auth_.verifyTotp(factorId_, code));
  if (!alive) co_return;
  busy_ = false;
  confirm_.setLoading(false);
  if (failure) {
    showAuthMessage(*this, failureText(failure, texts().twoFactorWrongCode(), texts()));
    co_return;
  }
  popPage(*this);
}

platform::Task<void> TwoFactorVerifyPage::signOut() {
  const platform::AliveToken alive = lifetime_.token();
  bool failed = false;
  try {
    co_await auth_.signOut();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    failed = true;
    log::error("auth", "sign-out failed", e.what());
  }
  // When the server could not be told, the screen stays.
  if (alive && !failed) popToFirst(*this);
}

}  // namespace tamlo::accounts
