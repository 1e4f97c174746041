# The templates pane over 1 000 templates and the trash pane over 5 000
# trashed tasks on the list screen: the switch to the pane, key steps and an
# action, each timed to the painted frame from the GDK frame clock, and the
# process's CPU while nothing changes. Need an X display (Xvfb is enough).
foreach(name templates_pane_bench trash_pane_bench)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cc)
  target_link_libraries(${name} PRIVATE bench_app_support appcore_ui appcore_core)
endforeach()
