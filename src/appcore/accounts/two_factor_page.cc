/*
 * Shows QR codes and runs the two TOTP screens. QrCodeView keeps a square grid of dark modules and
 * paints it itself; the grid comes either from the service's SVG, rasterised with librsvg and
 * sampled back into modules, or from encoding the otpauth address with libqrencode. The setup page
 * asks for an enrolment the first time it is mapped, shows the code, the secret and a code field,
 * verifies the entered code and then drops the secret. The verify page checks the code after a
 * password sign-in and pops itself, which lets the sign-in page resume.
 */
#include "accounts/two_factor_page.h"

#include <librsvg/rsvg.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// Requested width and height of the QR view, in pixels.
constexpr int kQrSize = 200;
constexpr int64_t kCopiedSnackMs = 2000;

}  // namespace

// ---- QR code ------------------------------------------------------------------------------

namespace {

// Blank margin of four modules on each side, the QR quiet zone.
constexpr int kQuietModules = 4;
// Large enough for several pixels per module of any code a TOTP address makes.
constexpr int kRasterSide = 1024;

// FORMAT_RGB24 keeps four bytes per pixel; the three colour bytes are summed, so the byte order
// does not matter, and a sum below 384 (average below 128) reads as dark.
struct Raster {
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  bool dark(int x, int y) const {
    const unsigned char* p = surface->get_data() + y * surface->get_stride() + x * 4;
    return p[0] + p[1] + p[2] < 384;
  }
};

// Renders the SVG into a white 1024-pixel square, or returns none when librsvg cannot read or draw
// it.
std::optional<Raster> rasterOf(const std::string& svg) {
  // No base file: the picture cannot pull in anything from disk or network.
  GInputStream* in =
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_stream_sync(in, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(in);
  if (!handle) {
    log::error("auth", "QR code picture unreadable", error ? error->message : "");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // Painted white first so transparent parts of the picture read as light.
  Raster raster{Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, kRasterSide, kRasterSide)};
  auto cr = Cairo::Context::create(raster.surface);
  cr->set_source_rgb(1, 1, 1);
  cr->paint();
  // The document is fitted into the whole square.
  RsvgRectangle viewport{0, 0, kRasterSide, kRasterSide};
  const bool drawn = rsvg_handle_render_document(handle, cr->cobj(), &viewport, &error);
  // Freed whether or not drawing succeeded; the handle is released before the result is checked.
  if (error) g_error_free(error);
  g_object_unref(handle);
  // Pending drawing is flushed before dark() reads the pixels directly.
  raster.surface->flush();
  if (!drawn) return std::nullopt;
  return raster;
}

// The code's modules in the raster: its dark extent starts at the top-left
// finder pattern, whose top edge is seven modules long; a size far from any
// QR version (21 + 4k modules) means the picture is not one.
bool readModules(const Raster& r, int& modules, std::vector<bool>& dark) {
  // Bounding box of all dark pixels; the loops scan the whole raster.
  int left = kRasterSide, top = kRasterSide, right = -1, bottom = -1;
  for (int y = 0; y < kRasterSide; ++y) {
    for (int x = 0; x < kRasterSide; ++x) {
      if (!r.dark(x, y)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // No dark pixel at all: an empty picture.
  if (right < 0) return false;
  // Two pixels below the top edge lies inside the finder pattern's top band, whose dark run from
  // the left edge is seven modules wide.
  const int row = std::min(top + 2, bottom);
  int run = 0;
  while (left + run <= right && r.dark(left + run, row)) ++run;
  const double modulePx = run / 7.0;
  // A run under 14 pixels is too small to sample reliably.
  if (modulePx < 2) return false;
  // The run is off by a pixel at most: snap to the nearest version's size.
  const double estimate = (right - left + 1) / modulePx;
  // Example: extent 1000 px, run 175 px gives 25 px per module and an estimate of 40; (40 - 21) /
  // 4 = 4.75 rounds to 5, so 41 modules, within 1.5 of the estimate.
  modules = 21 + 4 * static_cast<int>(std::lround((estimate - 21) / 4));
  if (modules < 21 || std::abs(estimate - modules) > 1.5 || std::abs((bottom - top) - (right - left)) > 2)
    return false;
  // The step comes from the whole extent rather than the run, so a pixel of error in the run does
  // not add up across the code.
  const double step = (right - left + 1) / static_cast<double>(modules);
  dark.assign(static_cast<size_t>(modules) * modules, false);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Each module is read at the centre of its cell.
      dark[static_cast<size_t>(y) * modules + x] =
          r.dark(left + static_cast<int>((x + 0.5) * step), top + static_cast<int>((y + 0.5) * step));
    }
  }
  return true;
}

}  // namespace

// Cleared first so a failure leaves an empty view that paints white only.
bool QrCodeView::setSvg(const std::string& svg) {
  setModules(0, {});
  const std::optional<Raster> raster = rasterOf(svg);
  int modules = 0;
  std::vector<bool> dark;
  if (!raster || !readModules(*raster, modules, dark)) return false;
  setModules(modules, std::move(dark));
  return true;
}

bool QrCodeView::setText(const std::string& text) {
  setModules(0, {});
  // Version 0 lets libqrencode choose the smallest fitting size; lowest error correction, 8-bit
  // mode, case kept.
  QRcode* qr = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!qr) return false;
  std::vector<bool> dark(static_cast<size_t>(qr->width) * qr->width);
  // In libqrencode's data, bit 0 of each byte marks a dark module.
  for (size_t i = 0; i < dark.size(); ++i) dark[i] = (qr->data[i] & 1) != 0;
  const int modules = qr->width;
  QRcode_free(qr);
  setModules(modules, std::move(dark));
  return true;
}

// The size request stays fixed whatever the module count; only the drawing scales.
void QrCodeView::setModules(int modules, std::vector<bool> dark) {
  modules_ = modules;
  dark_ = std::move(dark);
  set_size_request(kQrSize, kQrSize);
  queue_draw();
}

bool QrCodeView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The code is drawn in the shorter side's square, anchored at the top-left.
  const double side = std::min(get_allocated_width(), get_allocated_height());
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(0, 0, side, side);
  cr->fill();
  if (modules_ == 0) return true;
  // Whole pixels per module keep the edges crisp; what is left widens the quiet zone.
  const double unit = std::max(1.0, std::floor(side / (modules_ + 2 * kQuietModules)));
  const double origin = std::floor((side - unit * modules_) / 2);
  // Every dark module is added to one path and filled once.
  cr->set_source_rgb(0, 0, 0);
  for (int y = 0; y < modules_; ++y) {
    for (int x = 0; x < modules_; ++x) {
      if (dark_[static_cast<size_t>(y) * modules_ + x])
        cr->rectangle(origin + x * unit, origin + y * unit, unit, unit);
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
  // The spinner stays until the enrolment answers and showSetup replaces it.
  spinner_.set_size_request(36, 36);
  spinner_.start();
  column().pack_start(spinner_, false, false);
  code_.signal_activate().connect([this] { spawn(verify(), "auth"); });
  // Enrolment starts when the page is first shown, not when it is built.
  signal_map().connect([this] { start(); });
}

void TwoFactorSetupPage::start() {
  // Map fires again each time the page is shown anew, so this guard keeps it to one enrolment per
  // page.
  if (started_) return;
  started_ = true;
  spawn(startEnrollment(), "auth");
}

// Also removes the member widgets code_ and enable_, which showSetup packs again.
void TwoFactorSetupPage::clearColumn() {
  for (Gtk::Widget* child : column().get_children()) column().remove(*child);
}

// showSetup runs whether or not enrolment worked, so the code field is always offered.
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

// The service's SVG is preferred; when it is missing or cannot be read, the address itself is
// encoded. With neither, no QR appears but the secret is still offered when present.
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
    // setText is tried only when the SVG was not drawn.
    if (drawn || qr->setText(enrollment_->uri)) column().pack_start(*qr, false, false);
  }
  if (enrollment_ && !enrollment_->secret.empty()) {
    addText(texts().enterManually(), 13);
    auto* box = Gtk::make_managed<Gtk::Button>();
    box->set_name("tamlo-2fa-setup-secret");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* secret = Gtk::make_managed<Gtk::Label>(enrollment_->secret);
    // Not selectable because clicking anywhere on the button copies it; a long unbroken secret
    // wraps at any character.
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
  // Widgets added after the page was shown are hidden until shown explicitly.
  column().show_all();
}

// Copies the secret to the clipboard and confirms with a message that stays for kCopiedSnackMs.
void TwoFactorSetupPage::copySecret() {
  if (!enrollment_ || enrollment_->secret.empty()) return;
  Gtk::Clipboard::get()->set_text(enrollment_->secret);
  showAuthMessage(*this, texts().secretCopied(), kCopiedSnackMs);
}

// Local checks come before the busy state: an incomplete code or a missing enrolment both get the
// invalid-code message.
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
  // The code is checked against the enrolment's factor id.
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

// The existing comment explains the reset; the column then holds only the success message and a
// done button.
void TwoFactorSetupPage::showSuccess() {
  // Neither the secret nor the address stays once the factor is on.
  enrollment_.reset();
  clearColumn();
  addIcon("security-high-symbolic");
  addText(texts().twoFactorEnabled(), 20, true, true);
  addText(texts().twoFactorEnabledBody(), 14, false, true);
  addTextButton(texts().done(), "tamlo-2fa-setup-done", [this] {
    // Copied before popping so the callback stays usable even if popping destroys the page.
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
  // Page pushed by the sign-in page after a password sign-in that needs a code; factorId_ may be
  // empty.
  addIcon("security-medium-symbolic");
  addText(texts().twoFactorAuth(), 20, true, true);
  addText(texts().twoFactorAuthHint(), 14, false, true);
  code_.signal_activate().connect([this] { spawn(verify(), "auth"); });
  column().pack_start(code_, false, false);
  column().pack_start(confirm_, false, false);
  Gtk::Button& out =
      addTextButton(texts().signOut(), "tamlo-2fa-verify-signout", [this] { spawn(signOut(), "auth"); });
  // On the label: the text button's own colour rule is more specific than a role class.
  out.get_child()->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textFaint));
  out.set_halign(Gtk::ALIGN_CENTER);
  // Focus goes to the code field each time the page is shown, so the code can be typed at once.
  signal_map().connect([this] { code_.grab_focus(); });
}

// Same check and busy handling as the setup page's verify, but against the factor from the
// sign-in.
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
  // Popping resolves the sign-in page's wait, which then checks for aal2.
  popPage(*this);
}

// Cancellation is rethrown; any other std::exception is logged and keeps this page on screen.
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
