// The mail view opened on mails of the sizes a hostile corpus brings (a
// 100 KB subject, 2 MB HTML and plain bodies, a 24 MB HTML body) and a
// thread of 1 000 mails read from the backend: for each, the longest turn of
// the main loop from the start until the body is drawn (or the thread is
// read), and the time to that point. Prints one line per case.
#include <gtkmm.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "mail/mail_view_widget.h"
#include "support/fake_mail_backend.h"

namespace {

using tamlo::mail::testing::Fixture;

struct Turns {
  double longestMs = 0;
  double totalMs = 0;
};

// Iterates the main loop until done() or limitMs, timing every turn that
// dispatched something (a turn that found nothing to do is not the window's
// work: the loop would sleep there).
Turns runUntil(const std::function<bool()>& done, double limitMs = 120000) {
  Turns t;
  const gint64 start = g_get_monotonic_time();
  while (!done()) {
    const gint64 t0 = g_get_monotonic_time();
    const bool dispatched = g_main_context_iteration(nullptr, FALSE);
    if (dispatched) {
      t.longestMs = std::max(t.longestMs, (g_get_monotonic_time() - t0) / 1000.0);
    } else {
      g_usleep(500);
    }
    t.totalMs = (g_get_monotonic_time() - start) / 1000.0;
    if (t.totalMs > limitMs) break;
  }
  return t;
}

// A body of about size bytes: paragraphs with a link, a coloured span and
// a remote picture now and then.
std::string htmlOf(std::size_t size) {
  std::string out;
  for (int n = 0; out.size() < size; ++n)
    out += "<p>Absatz " + std::to_string(n) +
           ": <span style=\"color:#224488\">Angebot</span> und <a href=\"https://example.org/" +
           std::to_string(n) + "\">Link</a>" +
           (n % 50 == 0 ? "<img data-blocked-src=\"https://example.org/p.gif\">" : "") + "</p>";
  return out;
}

std::string textOf(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "Zeile mit etwas Text und Zahlen 1234567890.\n";
  return out;
}

tamlo::models::TaskMail baseMail() {
  tamlo::models::TaskMail m;
  m.id = "m1";
  m.taskId = "t1";
  m.direction = "in";
  m.fromAddress = "anna@example.org";
  m.subject = "Angebot";
  m.readAt = 1;
  return m;
}

void openCase(const char* name, const std::filesystem::path& folder, tamlo::models::TaskMail mail,
              std::optional<std::string> html, std::optional<std::string> text) {
  Fixture f;
  if (html) {
    mail.htmlPath = "u1/t1/m1/body.html";
    f.backend.objects["mail-files/u1/t1/m1/body.html"] = *html;
  }
  if (text) f.backend.bodyTexts["m1"] = *text;
  Gtk::Window window;
  window.set_default_size(1000, 800);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  auto* view = Gtk::make_managed<tamlo::mail::MailView>(f.service, folder, mail, tamlo::mail::MailViewLook{},
                                                        tamlo::mail::MailViewHooks{});
  scroll->add(*view);
  window.add(*scroll);
  const gint64 t0 = g_get_monotonic_time();
  window.show_all();
  const Turns t = runUntil([&] {
    if (view->bodiesShown() == 0) return false;
    return view->body() && view->body()->loadsFinished() >= 1;
  });
  const double drawnMs = (g_get_monotonic_time() - t0) / 1000.0;
  // Half a second more: what the body left to lay out and draw.
  const Turns after = runUntil([] { return false; }, 500);
  std::printf("%-22s longest turn %6.1f ms (after drawing %6.1f ms)   drawn after %7.1f ms\n", name,
              t.longestMs, after.longestMs, drawnMs);
}

void threadCase(int count) {
  Fixture f;
  struct Rows : tamlo::mail::testing::FakeMailBackend {
    int count = 0;
    tamlo::platform::Task<std::vector<nlohmann::json>> mailsOfTask(std::string) override {
      std::vector<nlohmann::json> rows;
      for (int i = 0; i < count; ++i)
        rows.push_back({{"id", "m" + std::to_string(i)},
                        {"user_id", "u1"},
                        {"task_id", "t1"},
                        {"direction", "in"},
                        {"from_address", "anna@example.org"},
                        {"from_name", "Anna"},
                        {"to_addresses", {"box+t1@in.example"}},
                        {"cc_addresses", nlohmann::json::array()},
                        {"subject", "Angebot " + std::to_string(i)},
                        {"preview", std::string(200, 'x')},
                        {"sent_at", "2026-03-01T09:05:03Z"},
                        {"html_path", "u1/t1/m/body.html"}});
      co_return rows;
    }
  } rows;
  rows.count = count;
  tamlo::mail::MailService service(rows, *f.prefs, f.clock, [] { return std::optional<std::string>("u1"); });
  std::optional<std::size_t> got;
  // The fake answers at once: the whole read is one turn.
  const gint64 t0 = g_get_monotonic_time();
  tamlo::platform::spawn(
      [](tamlo::mail::MailService& s, std::optional<std::size_t>& out) -> tamlo::platform::Task<void> {
        out = (co_await s.fetchForTask("t1")).size();
      }(service, got));
  const Turns t = runUntil([&] { return got.has_value(); });
  std::printf("%-22s longest turn %6.1f ms   read after %7.1f ms (%zu rows)\n", "thread of 1000 mails",
              std::max(t.longestMs, (g_get_monotonic_time() - t0) / 1000.0),
              (g_get_monotonic_time() - t0) / 1000.0, *got);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto app = Gtk::Application::create(argc, argv, "org.tamlo.mailbench", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  char templ[] = "/tmp/tamlo-mail-bench-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  const std::filesystem::path folder = templ;
  // The web engine's first start is not a mail's cost.
  openCase("warm-up (small HTML)", folder, baseMail(), "<p>Hallo</p>", std::nullopt);
  openCase("small HTML", folder, baseMail(), "<p>Guten Tag, anbei das Angebot.</p>", std::nullopt);
  auto longSubject = baseMail();
  longSubject.subject = std::string(100 * 1024, 'S');
  openCase("100 KB subject", folder, longSubject, "<p>Hallo</p>", std::nullopt);
  openCase("2 MB HTML body", folder, baseMail(), htmlOf(2 * 1024 * 1024), std::nullopt);
  openCase("24 MB HTML body", folder, baseMail(), htmlOf(24 * 1024 * 1024), std::nullopt);
  openCase("2 MB plain body", folder, baseMail(), std::nullopt, textOf(2 * 1024 * 1024));
  threadCase(1000);
  std::filesystem::remove_all(folder);
  return 0;
}
