# The shutdown test closes the window the way a window manager does.
if(TARGET e2e_tests)
  target_link_libraries(e2e_tests PRIVATE X11)
endif()
