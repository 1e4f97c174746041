# The screenshots of the account screens open the screens harness.
if(TARGET server_tests AND NOT TAMLO_SANITIZE)
  add_dependencies(server_tests tamlo-screens)
endif()
