// Each extension library exports one registration function taking the
// registrar handed out under its name.
#pragma once

#include "tamlo_engine.h"

#define TAMLO_EXTENSION_EXPORT extern "C" __attribute__((visibility("default")))

TAMLO_EXTENSION_EXPORT void tamlo_deep_links_register_with_registrar(TamloRegistrar* registrar);
TAMLO_EXTENSION_EXPORT void tamlo_file_chooser_register_with_registrar(TamloRegistrar* registrar);
TAMLO_EXTENSION_EXPORT void tamlo_secure_storage_register_with_registrar(TamloRegistrar* registrar);
TAMLO_EXTENSION_EXPORT void tamlo_url_opening_register_with_registrar(TamloRegistrar* registrar);
