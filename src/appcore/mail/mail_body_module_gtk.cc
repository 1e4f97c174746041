/*
 * Loads the mail web view module on first use and creates body views through its entry point. The
 * library is opened once, its entry is looked up by name and cached for the process. A load or
 * lookup failure is logged once, and every later request returns null.
 */
#include <dlfcn.h>

#include "mail/mail_body_view_gtk.h"
#include "platform/log.h"
#include "tamlo_engine_paths.h"

namespace tamlo::mail {
namespace {

constexpr const char* kModule = "libtamlo_mail_web.so";

// Loaded once, on the first mail shown, and kept for the process's life: the
// web engine's threads outlive any view.
MailBodyViewEntry moduleEntry() {
  // A function-local static runs this once, even when the lookup fails, so a missing module is
  // never retried.
  static const MailBodyViewEntry entry = []() -> MailBodyViewEntry {
    char* path = tamlo_engine_library_path(kModule);
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    g_free(path);
    if (!handle) {
      const char* why = dlerror();
      log::line("mail", std::string("web view module not loaded: ") + (why ? why : kModule));
      return nullptr;
    }
    auto* found = reinterpret_cast<MailBodyViewEntry>(dlsym(handle, TAMLO_MAIL_WEB_ENTRY));
    if (!found) log::line("mail", std::string("web view module has no entry: ") + kModule);
    return found;
  }();
  return entry;
}

}  // namespace

std::unique_ptr<MailBodyView> makeMailBodyView(const std::filesystem::path& filterFolder,
                                               MailBodyView::Hooks hooks) {
  const MailBodyViewEntry entry = moduleEntry();
  if (!entry) return nullptr;
  // Without a problem hook, the module's problems go to the mail log.
  if (!hooks.problem) hooks.problem = [](const std::string& what) { log::line("mail", what); };
  return std::unique_ptr<MailBodyView>(entry(filterFolder.c_str(), &hooks));
}

}  // namespace tamlo::mail
