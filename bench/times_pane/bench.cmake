# The times pane's rules over 100 000 entries: grouping and totals for a
# year and for all, the rows of each period, and the CSV export streamed to
# a file (headless).
add_executable(times_pane_bench ${CMAKE_CURRENT_LIST_DIR}/times_pane_bench.cc)
target_link_libraries(times_pane_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)
# The pane on the list screen over 10 000 entries: the switch, period changes,
# steps, the sort and wheel steps, each timed to the painted frame (needs an
# X display).
add_executable(times_pane_frames_bench ${CMAKE_CURRENT_LIST_DIR}/times_pane_frames_bench.cc)
target_include_directories(times_pane_frames_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../templates
                                                           ${CMAKE_CURRENT_LIST_DIR}/../times)
target_link_libraries(times_pane_frames_bench PRIVATE bench_app_support appcore_ui appcore_core)
