# The two-window journey runs a stand-in of its own, so it can stop and start
# it again without touching the shared one.
if(TARGET e2e_tests)
  target_sources(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/backend/own_server.cc)
  if(TARGET tamlo-backend)
    add_dependencies(e2e_tests tamlo-backend)
  endif()
endif()
