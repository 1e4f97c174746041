# The local state: one edit's save through the root page (the time the main
# loop is blocked) against a real SQLite store, and the start-up tool that
# times the real launcher to the list's rows and types one edit into it
# (needs an X display and XTest).
add_executable(local_state_bench ${CMAKE_CURRENT_LIST_DIR}/save_bench.cc ${CMAKE_SOURCE_DIR}/tests/support/tree_fixture.cc)
target_include_directories(local_state_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(local_state_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)

find_package(X11)
if(X11_FOUND AND X11_XTest_FOUND)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cc ${CMAKE_SOURCE_DIR}/tests/support/tree_fixture.cc)
  target_include_directories(startup_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${X11_INCLUDE_DIR})
  target_link_libraries(startup_bench PRIVATE appcore_core PkgConfig::SQLITE ${X11_LIBRARIES} ${X11_XTest_LIB})
endif()

# The floor the empty start is judged against (startup_bench --start-only).
add_executable(bare_tree_window ${CMAKE_CURRENT_LIST_DIR}/bare_tree_window.c)
target_link_libraries(bare_tree_window PRIVATE PkgConfig::GTK)

# One edit typed into the root page's window and the main-loop turns until
# it is stored (needs an X display and XTest).
if(X11_FOUND AND X11_XTest_FOUND)
  add_executable(completion_stall_bench ${CMAKE_CURRENT_LIST_DIR}/completion_stall_bench.cc ${CMAKE_SOURCE_DIR}/tests/support/tree_fixture.cc)
  target_include_directories(completion_stall_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${X11_INCLUDE_DIR})
  target_link_libraries(completion_stall_bench PRIVATE appcore_ui appcore_core ${X11_LIBRARIES} ${X11_XTest_LIB})
endif()
