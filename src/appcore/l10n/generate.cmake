# The message catalogue: C++ generated from the tables messages_<code>.tsv.
add_executable(tamlo_l10n_gen ${CMAKE_SOURCE_DIR}/tools/l10n_gen/main.cc)

# Re-globbed at build time, so a newly added language table regenerates.
file(GLOB TAMLO_L10N_TABLES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/messages_*.tsv)
set(TAMLO_L10N_OUT ${APPCORE_GENERATED_DIR}/l10n)
set(TAMLO_L10N_GENERATED
  ${TAMLO_L10N_OUT}/app_localizations_gen.h
  ${TAMLO_L10N_OUT}/app_localizations_languages_gen.h
  ${TAMLO_L10N_OUT}/message_registry_gen.cc)
foreach(code de el en es fr hr hu it pl)
  list(APPEND TAMLO_L10N_GENERATED ${TAMLO_L10N_OUT}/app_localizations_${code}_gen.cc)
endforeach()

add_custom_command(
  OUTPUT ${TAMLO_L10N_OUT}/gen.stamp ${TAMLO_L10N_GENERATED}
  COMMAND tamlo_l10n_gen ${CMAKE_CURRENT_LIST_DIR} ${APPCORE_GENERATED_DIR}
  DEPENDS tamlo_l10n_gen ${TAMLO_L10N_TABLES}
  COMMENT "Generating the message catalogue"
  VERBATIM)
add_custom_target(tamlo_l10n_generate DEPENDS ${TAMLO_L10N_OUT}/gen.stamp)

list(FILTER TAMLO_L10N_GENERATED INCLUDE REGEX "\\.cc$")
list(APPEND APPCORE_GENERATED_SRC ${TAMLO_L10N_GENERATED})
list(APPEND APPCORE_GENERATED_DEPENDS tamlo_l10n_generate)
