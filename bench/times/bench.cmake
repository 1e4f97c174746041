# Starting and stopping a timer with 100 000 tasks and 10 000 entries
# (headless), and the main loop's cost of a running timer on screen (needs an
# X display).
add_executable(time_tracking_bench ${CMAKE_CURRENT_LIST_DIR}/time_tracking_bench.cc)
target_link_libraries(time_tracking_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)
add_executable(timer_badge_redraw_bench ${CMAKE_CURRENT_LIST_DIR}/timer_badge_redraw_bench.cc)
target_link_libraries(timer_badge_redraw_bench PRIVATE bench_app_support appcore_ui appcore_core)
