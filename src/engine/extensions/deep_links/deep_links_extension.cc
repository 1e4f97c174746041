// Deep links: the link the process was started with (the first entry
// argument that carries our scheme or a web address). Each start is its own
// process, so later links arrive as new processes; events emitted on the
// registrar reach appcore's listeners should a platform deliver more.
#include <nlohmann/json.hpp>
#include <string>

#include "extension_api.h"

namespace {

bool looksLikeLink(const std::string& a) {
  return a.rfind("velkanstrom-tamlo:", 0) == 0 || a.rfind("https://", 0) == 0 || a.rfind("http://", 0) == 0;
}

void handle(const char* method, const char*, TamloResponder* responder, gpointer data) {
  auto* registrar = static_cast<TamloRegistrar*>(data);
  if (std::string(method) != "getInitialLink") {
    tamlo_responder_finish(responder, FALSE, R"({"code":"unknown_method","message":"unknown method"})");
    return;
  }
  nlohmann::json result = {{"link", nullptr}};
  GtkWidget* view = tamlo_registrar_get_view(registrar);
  if (view && TAMLO_IS_ENGINE_VIEW(view)) {
    TamloEngineProject* project = tamlo_engine_view_get_project(TAMLO_ENGINE_VIEW(view));
    for (const char* const* a = tamlo_engine_project_get_entrypoint_arguments(project); a && *a; ++a) {
      if (looksLikeLink(*a)) {
        result["link"] = *a;
        break;
      }
    }
  }
  tamlo_responder_finish(responder, TRUE,
                         result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

void tamlo_deep_links_register_with_registrar(TamloRegistrar* registrar) {
  tamlo_registrar_set_handler(registrar, handle, registrar, nullptr);
}
