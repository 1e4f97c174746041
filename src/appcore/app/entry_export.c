/* The shared library needs at least one source of its own; the entry itself
 * lives in app_entry.cc inside appcore_ui. */
int tamlo_appcore_library_marker(void) {
  return 1;
}
