// The partner banner strip: nothing until banners are there, the colours and
// sizes of the current banner, the 20-second rotation and the addresses it
// hands on.
#include "banners/partner_banner_widget.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "support/gtk_ready.h"
#include "support/widget_tree.h"

namespace tamlo::banners {
namespace {

using tamlo::testing::drain;

// Builds one banner row as JSON: the title comes from the id ("a" gives "Title a"). The subtitle
// key is added only on request, and the height checks later depend on it (56 with a subtitle, 44
// without).
nlohmann::ordered_json row(const std::string& id, const std::string& url, bool subtitle = false) {
  nlohmann::ordered_json r{{"id", id}, {"title", "Title " + id}, {"cta_url", url}};
  if (subtitle) r["subtitle"] = "More about " + id;
  return r;
}

// Each test fills rows before calling place(). The service reads rows through its coroutine when
// the strip asks, and the one FakeClock drives both the service's cache and the strip's rotation
// timer.
class PartnerBannerWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP inside SetUp ends the test before its body runs, so a run without a display
    // reports the test as skipped.
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(600, 100);
  }
  // The opener records each address and answers true. The fixed seed makes the strip's random
  // choices repeat from run to run. The image loader records every address and calls done at once,
  // with an empty pointer for a "broken" address.
  PartnerBannerWidget& place() {
    strip = std::make_unique<PartnerBannerWidget>(
        service, clock,
        [this](std::string url) -> platform::Task<bool> {
          opened.push_back(url);
          co_return true;
        },
        std::mt19937(3),
        [this](const std::string& url, std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> done) {
          asked.push_back(url);
          // "broken" stands for an address whose bytes are no picture.
          done(url.find("broken") == std::string::npos
                   ? Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 40, 20)
                   : Glib::RefPtr<Gdk::Pixbuf>());
        });
    window->add(*strip);
    window->show_all();
    // Runs the pending main-loop work, so the service's fetch has finished and the strip has
    // chosen its visibility before place returns.
    drain();
    return *strip;
  }

  // Declared before service, because service takes clock in its initializer and members are built
  // in declaration order.
  platform::FakeClock clock;
  std::vector<nlohmann::ordered_json> rows;
  PartnerBannerService service{
      [this]() -> platform::Task<std::vector<nlohmann::ordered_json>> { co_return rows; }, clock};
  std::unique_ptr<Gtk::OffscreenWindow> window;
  // Members are destroyed in reverse order, so strip goes before the window it was added to.
  std::unique_ptr<PartnerBannerWidget> strip;
  std::vector<std::string> opened;
  std::vector<std::string> asked;
};

TEST_F(PartnerBannerWidgetTest, WithoutBannersTheStripTakesNoSpace) {
  PartnerBannerWidget& w = place();
  EXPECT_FALSE(w.get_visible());
  EXPECT_FALSE(w.current());
  // No banners also means nothing is waiting on the fake clock.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(PartnerBannerWidgetTest, TwoBannersAlternateEveryTwentySecondsAndOnlyWebAddressesOpen) {
  // The second row has a non-web address and no subtitle: it still rotates, but a click on it must
  // not reach the opener.
  rows = {row("a", "https://example.org/a", true), row("b", "file:///etc/passwd")};
  PartnerBannerWidget& w = place();
  ASSERT_TRUE(w.get_visible());
  std::vector<std::string> seen{w.current()->id};
  // Five advances record six ids, and each neighbouring pair must differ, so the seeded choice
  // never repeats a banner.
  for (int i = 0; i < 5; ++i) {
    clock.advance(PartnerBannerWidget::kRotateMs);
    seen.push_back(w.current()->id);
    EXPECT_NE(seen[i], seen[i + 1]) << "no banner follows itself";
  }
  int width = 0, height = 0;
  while (w.current()->id != "a") clock.advance(PartnerBannerWidget::kRotateMs);
  w.get_size_request(width, height);
  EXPECT_EQ(height, 56) << "with a subtitle";
  // Sends a button-1 release to the strip's own GdkWindow. The window gets an extra ref because
  // gdk_event_free drops the event's ref on it.
  auto click = [&w] {
    GdkEvent* e = gdk_event_new(GDK_BUTTON_RELEASE);
    e->button.window = GDK_WINDOW(g_object_ref(w.get_window()->gobj()));
    e->button.button = 1;
    gtk_widget_event(GTK_WIDGET(w.gobj()), e);
    gdk_event_free(e);
    drain();
  };
  click();
  clock.advance(PartnerBannerWidget::kRotateMs);
  ASSERT_EQ(w.current()->id, "b");
  w.get_size_request(width, height);
  EXPECT_EQ(height, 44);
  click();
  // Only the first click, made on "a", reached the opener.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a"}) << "the file address is not opened";

  strip.reset();
  // A zero count after reset shows that the strip's destruction removed its rotation timer.
  EXPECT_EQ(clock.pendingCount(), 0u) << "the timer goes with the strip";
}

// The picture shows beside the title when it could be read from a web
// address; "#FFF" reads as opaque white, so title and button stay visible.
TEST_F(PartnerBannerWidgetTest, APictureFromAWebAddressShowsAndShortColoursAreOpaque) {
  struct Case {
    std::string image;
    bool shown, asked;
  };
  // Four cases: a readable web picture; a web address the loader cannot read; a non-web address
  // that is never asked for; and no image_url key at all, which is also never asked for.
  for (const Case& c : {Case{"https://cdn.example.org/p.png", true, true},
                        Case{"https://cdn.example.org/broken.png", false, true},
                        Case{"file:///etc/passwd", false, false}, Case{"", false, false}}) {
    auto r = row("p", "https://example.org/p");
    if (!c.image.empty()) r["image_url"] = c.image;
    r["text_color"] = "#FFF";
    rows = {r};
    asked.clear();
    // Stepping by kCacheMs makes the service's stored rows stale, so this case's rows are fetched.
    clock.advance(PartnerBannerService::kCacheMs);  // past the service's hour: fetched anew
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(600, 100);
    PartnerBannerWidget& w = place();
    ASSERT_TRUE(w.current()) << c.image;
    EXPECT_EQ(w.showsPicture(), c.shown) << c.image;
    EXPECT_EQ(!asked.empty(), c.asked) << c.image;
    EXPECT_EQ(w.current()->foreground(), 0xFFFFFFFFu);
    auto* picture = testing::shownNamed(w, "tamlo-partner-banner-picture");
    EXPECT_EQ(picture != nullptr, c.shown) << c.image;
    if (picture) {
      // The loader's pixbuf is 40 wide, yet the shown picture takes 28 pixels.
      EXPECT_EQ(picture->get_allocated_width(), 28);
    }
  }
}

}  // namespace
}  // namespace tamlo::banners
