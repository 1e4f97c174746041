#include "extension_api.h"

// placeholder: answers every call with an error until the real store lands
static void handle(const char*, const char*, TamloResponder* r, gpointer) {
  tamlo_responder_finish(r, FALSE, "{\"code\":\"unavailable\",\"message\":\"secure storage not built\"}");
}

void tamlo_secure_storage_register_with_registrar(TamloRegistrar* registrar) {
  tamlo_registrar_set_handler(registrar, handle, nullptr, nullptr);
}
