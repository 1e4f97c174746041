// The secure-storage extension: the channel protocol of handleChannelCall
// over libsecret, one store for the life of the registrar.
#include <string>

#include "extension_api.h"
#include "libsecret_store.h"

namespace {

void handle(const char* method, const char* argsJson, TamloResponder* responder, gpointer data) {
  auto* store = static_cast<tamlo::secure::LibsecretStore*>(data);
  tamlo::secure::handleChannelCall(*store, method ? method : "", argsJson ? argsJson : "{}",
                                   [responder](bool ok, const std::string& json) {
                                     tamlo_responder_finish(responder, ok ? TRUE : FALSE, json.c_str());
                                   });
}

}  // namespace

void tamlo_secure_storage_register_with_registrar(TamloRegistrar* registrar) {
  auto* store = new tamlo::secure::LibsecretStore();
  tamlo_registrar_set_handler(registrar, handle, store, [](gpointer data) {
    delete static_cast<tamlo::secure::LibsecretStore*>(data);
  });
}
