// The enrolment's QR code as drawn: the modules of the code the server sent,
// with a quiet zone of at least four modules, whatever margin and scale the
// SVG had.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <qrencode.h>

#include <string>
#include <vector>

#include "accounts/two_factor_page.h"
#include "support/gtk_ready.h"
#include "support/widget_tree.h"

namespace tamlo {
namespace {

// The same address feeds both the SVGs built by the test and the view's own encoding.
constexpr const char* kUri = "otpauth://totp/velkanstrom-tamlo:ann@example.test?secret=JBFHX9CSUMMI2IFV";

struct Code {
  // The grid is square with `width` modules per side, and `dark` holds it row by row at index y *
  // width + x.
  int width = 0;
  std::vector<bool> dark;
};

Code encode(const char* text, QRecLevel level) {
  // Version 0 lets libqrencode pick the smallest version that fits, in 8-bit mode and
  // case-sensitive. The low bit of each data byte marks a dark module. The grid is copied out so
  // the QRcode can be freed.
  QRcode* qr = QRcode_encodeString(text, 0, level, QR_MODE_8, 1);
  Code c{qr->width, std::vector<bool>(static_cast<size_t>(qr->width) * qr->width)};
  for (size_t i = 0; i < c.dark.size(); ++i) c.dark[i] = (qr->data[i] & 1) != 0;
  QRcode_free(qr);
  return c;
}

// An SVG of the code with `quiet` modules of margin, each `scale` units wide.
std::string svgOf(const Code& c, int quiet, int scale) {
  // For example, a 29-module code with quiet 4 and scale 3 gives (29 + 8) * 3 = 111 units per
  // side.
  const int size = (c.width + 2 * quiet) * scale;
  std::string path;
  for (int y = 0; y < c.width; ++y) {
    for (int x = 0; x < c.width; ++x) {
      if (!c.dark[static_cast<size_t>(y) * c.width + x]) continue;
      // Each dark module becomes its own closed square subpath; crispEdges keeps the edges between
      // neighbouring squares from being smoothed.
      path += "M" + std::to_string((x + quiet) * scale) + "," + std::to_string((y + quiet) * scale) + "h" +
              std::to_string(scale) + "v" + std::to_string(scale) + "h-" + std::to_string(scale) + "z";
    }
  }
  const std::string s = std::to_string(size);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + s + " " + s +
         "\" shape-rendering=\"crispEdges\"><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

struct Drawn {
  Glib::RefPtr<Gdk::Pixbuf> pixels;
  bool dark(int x, int y) const {
    const guint8* p = pixels->get_pixels() + y * pixels->get_rowstride() + x * pixels->get_n_channels();
    // A pixel counts as dark when its RGB sum is under 384, which means its channels average below
    // about 128. Alpha is ignored.
    return p[0] + p[1] + p[2] < 384;
  }
};

Drawn draw(const std::function<bool(accounts::QrCodeView&)>& set) {
  Gtk::OffscreenWindow window;
  auto* view = Gtk::make_managed<accounts::QrCodeView>();
  // The setter's result is only EXPECTed, so a refused input still gets drawn and then fails again
  // in expectCode with its label.
  EXPECT_TRUE(set(*view));
  window.add(*view);
  window.show_all();
  // The drain lets the offscreen window paint before get_pixbuf snapshots it.
  testing::drain();
  return {window.get_pixbuf()};
}

// The drawn code must hold the expected modules, with its margin on every
// side at least four of them.
void expectCode(const Drawn& d, const Code& code, const std::string& what) {
  const int w = d.pixels->get_width(), h = d.pixels->get_height();
  // The start values lie outside the picture, so a picture with no dark pixel leaves right at -1.
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!d.dark(x, y)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << what << ": nothing drawn";
  // Pixels per module come from the dark box. For example, a box 116 px wide around a 29-module
  // code gives 4.0, and the height must give the same.
  const double unit = (right - left + 1) / static_cast<double>(code.width);
  EXPECT_DOUBLE_EQ(unit, (bottom - top + 1) / static_cast<double>(code.width)) << what;
  EXPECT_GE(left, 4 * unit) << what;
  EXPECT_GE(top, 4 * unit) << what;
  EXPECT_GE(w - 1 - right, 4 * unit) << what;
  EXPECT_GE(h - 1 - bottom, 4 * unit) << what;
  int wrong = 0;
  for (int y = 0; y < code.width; ++y) {
    for (int x = 0; x < code.width; ++x) {
      const bool seen =
          d.dark(left + static_cast<int>((x + 0.5) * unit), top + static_cast<int>((y + 0.5) * unit));
      wrong += seen != code.dark[static_cast<size_t>(y) * code.width + x];
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

TEST(QrCodeView, DrawsTheServersCodeWithAFourModuleQuietZone) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  const Code code = encode(kUri, QR_ECLEVEL_M);
  struct Case {
    int quiet, scale;
  };
  // The cases cover a correct margin, no margin (the view must add one), a thin margin at large
  // scale, a tight margin and an oversized one. Every case must come out as the same code.
  for (const Case c : {Case{4, 1}, Case{0, 1}, Case{1, 10}, Case{0, 7}, Case{12, 3}}) {
    const std::string svg = svgOf(code, c.quiet, c.scale);
    expectCode(draw([&](accounts::QrCodeView& v) { return v.setSvg(svg); }), code,
               "quiet " + std::to_string(c.quiet) + " scale " + std::to_string(c.scale));
  }
}

TEST(QrCodeView, EncodesTheAddressWhenThereIsNoSvg) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  // With no SVG the view encodes the text itself, and its output must match a level-L encoding
  // module for module, while the SVG cases use level M.
  expectCode(draw([](accounts::QrCodeView& v) { return v.setText(kUri); }), encode(kUri, QR_ECLEVEL_L),
             "text");
}

TEST(QrCodeView, RefusesPicturesThatHoldNoCode) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  // The cases are an empty picture, a lone square that is no module grid, and cut-off markup. The
  // view is never shown; only setSvg's result is checked.
  for (const std::string& svg : {
           std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"/>"),
           std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                       "<rect x=\"2\" y=\"2\" width=\"6\" height=\"6\"/></svg>"),
           std::string("<svg"),
       }) {
    accounts::QrCodeView view;
    EXPECT_FALSE(view.setSvg(svg)) << svg;
  }
}

}  // namespace
}  // namespace tamlo
