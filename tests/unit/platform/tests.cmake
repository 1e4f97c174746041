# The libsecret store against a private session bus: once with an unlocked
# keyring, once with a Secret Service that never answers.
if(TARGET unit_tests)
  foreach(mode keyring silent)
    if(mode STREQUAL "keyring")
      set(filter "LibsecretKeyring.*")
    else()
      set(filter "LibsecretSilentService.*")
    endif()
    add_test(NAME platform.libsecret_${mode}
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/with_session_bus.sh ${mode} $<TARGET_FILE:unit_tests> ${filter})
    set_tests_properties(platform.libsecret_${mode} PROPERTIES LABELS unit TIMEOUT 120)
  endforeach()
endif()
