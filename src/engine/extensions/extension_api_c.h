/* The extensions' registration functions for C callers (the launcher). */
#pragma once

#include "tamlo_engine.h"

G_BEGIN_DECLS
void tamlo_deep_links_register_with_registrar(TamloRegistrar* registrar);
void tamlo_file_chooser_register_with_registrar(TamloRegistrar* registrar);
void tamlo_secure_storage_register_with_registrar(TamloRegistrar* registrar);
void tamlo_url_opening_register_with_registrar(TamloRegistrar* registrar);
G_END_DECLS
