# The times pane's rules over 100 000 entries: grouping and totals for a
# year and for all, the rows of each period, and the CSV export streamed to
# a file (headless).
add_executable(times_pane_bench ${CMAKE_CURRENT_LIST_DIR}/times_pane_bench.cc)
target_link_libraries(times_pane_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)
