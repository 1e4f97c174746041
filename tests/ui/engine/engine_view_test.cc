// The engine view under Xvfb: appcore runs in the view, the window stays
// transparent until the first real frame, and the registry routes calls.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "tamlo_engine.h"

namespace {

// Locates the fake appcore library under TAMLO_TEST_BINARY_DIR, or under the working directory
// when that variable is unset.
std::string fakeAppcore() {
  const char* b = std::getenv("TAMLO_TEST_BINARY_DIR");
  return std::string(b ? b : ".") + "/lib/test/libtamlo_fake_appcore.so";
}

// gtk_init_check runs once per process; the static keeps its result for every later test.
bool initGtk() {
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

// Records the window's state at the moment first-frame fires, and whether it was ever visible with
// nonzero opacity before that. opacityAtFirstFrame starts at -1 so a signal that never fired
// cannot pass as 0.0.
struct FrameProbe {
  GtkWidget* window = nullptr;
  bool firstFrame = false;
  bool opaqueBeforeFirstFrame = false;
  bool visibleAtFirstFrame = false;
  double opacityAtFirstFrame = -1;
  std::string failure;
};

TEST(EngineView, WindowIsTransparentUntilTheFirstFrameThenSignals) {
  if (!initGtk()) GTEST_SKIP() << "no display";
  FrameProbe probe;
  probe.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(probe.window), 320, 200);
  // The fake appcore lets the view reach a first frame without a real app.
  TamloEngineView* view = tamlo_engine_view_new(tamlo_engine_project_new_with_appcore(fakeAppcore().c_str()));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(probe.window), GTK_WIDGET(view));
  // Unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK can
  // cast.
  g_signal_connect(view, "first-frame", G_CALLBACK(+[](TamloEngineView*, FrameProbe* p) {
                     p->firstFrame = true;
                     p->visibleAtFirstFrame = gtk_widget_get_visible(p->window);
                     p->opacityAtFirstFrame = gtk_widget_get_opacity(p->window);
                   }),
                   &probe);
  // A load failure stores its reason, which also ends the wait loop early.
  g_signal_connect(
      view, "load-failed",
      G_CALLBACK(+[](TamloEngineView*, const char* reason, FrameProbe* p) { p->failure = reason; }), &probe);
  gtk_widget_realize(GTK_WIDGET(view));
  // Ten-second limit, so a view that never draws fails the test instead of hanging it.
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!probe.firstFrame && probe.failure.empty() && g_get_monotonic_time() < deadline) {
    // A non-blocking iteration lets the opacity check run between events; the 1 ms sleep keeps the
    // loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    // Polled after every iteration: any moment the window is shown and not fully transparent
    // before first-frame counts against the view.
    if (!probe.firstFrame && gtk_widget_get_visible(probe.window) &&
        gtk_widget_get_opacity(probe.window) > 0.0)
      probe.opaqueBeforeFirstFrame = true;
    g_usleep(1000);
  }
  EXPECT_EQ(probe.failure, "");
  EXPECT_TRUE(probe.firstFrame);
  EXPECT_FALSE(probe.opaqueBeforeFirstFrame);
  EXPECT_TRUE(probe.visibleAtFirstFrame);
  // At the signal the window is already visible but still at exactly 0 opacity.
  EXPECT_EQ(probe.opacityAtFirstFrame, 0.0);
  gtk_widget_destroy(probe.window);
}

TEST(EngineView, RegistryRoutesCallsRepliesLaterAndKeepsEarlyEvents) {
  if (!initGtk()) GTEST_SKIP() << "no display";
  // A project without appcore, since only the registry is exercised.
  TamloEngineView* view = tamlo_engine_view_new(tamlo_engine_project_new());
  g_object_ref_sink(view);
  TamloRegistry* registry = tamlo_engine_view_get_registry(view);
  TamloRegistrar* echo = tamlo_registry_get_registrar(registry, "echo");
  tamlo_registrar_set_handler(
      echo,
      +[](const char* method, const char* args, TamloResponder* r, gpointer) {
        std::string out = std::string("{\"method\":\"") + method + "\",\"args\":" + args + "}";
        tamlo_responder_finish(r, TRUE, out.c_str());
      },
      nullptr, nullptr);
  // Emitted before anyone listens; the registry must hold it for the first listener.
  tamlo_registrar_emit(echo, "{\"early\":true}");

  struct Reply {
    bool done = false;
    bool ok = false;
    std::string text;
  } reply, missing;
  // One callback serves both calls; each call gets its own Reply through data.
  auto onReply = +[](gboolean ok, const char* json, gpointer data) {
    auto* r = static_cast<Reply*>(data);
    r->done = true;
    r->ok = ok;
    r->text = json;
  };
  tamlo_registry_invoke(registry, "echo", "ping", "{\"x\":1}", onReply, &reply);
  // No registrar is named "nobody", yet invoke must still reply, with ok false and a no_channel
  // error.
  tamlo_registry_invoke(registry, "nobody", "ping", "{}", onReply, &missing);
  // The echo handler finishes synchronously, but the reply must still wait for the main loop.
  EXPECT_FALSE(reply.done) << "replies must not arrive re-entrantly";
  while (!reply.done || !missing.done) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "{\"method\":\"ping\",\"args\":{\"x\":1}}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("no_channel"), std::string::npos);

  std::string seen;
  tamlo_registry_listen(
      registry, "echo", +[](const char* e, gpointer d) { *static_cast<std::string*>(d) += e; }, &seen);
  EXPECT_EQ(seen, "{\"early\":true}");
  tamlo_registrar_emit(echo, "{\"later\":1}");
  // Later events reach the listener at once, appended after the early one.
  EXPECT_EQ(seen, "{\"early\":true}{\"later\":1}");
  g_object_unref(view);
}

}  // namespace
