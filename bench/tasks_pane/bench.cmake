# The tasks pane's collection, filter and sort over a tree of 100 000 nodes
# (50 000 open tasks), per sort mode and per search letter. Headless.
add_executable(tasks_pane_bench ${CMAKE_CURRENT_LIST_DIR}/tasks_pane_bench.cc)
target_link_libraries(tasks_pane_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)

# Revealing the pane on the list screen with 10 000 open tasks, and switching
# its sort mode or typing a search letter, timed to the painted frame from the
# GDK frame clock. Needs an X display (Xvfb is enough).
add_executable(tasks_pane_reveal_bench ${CMAKE_CURRENT_LIST_DIR}/tasks_pane_reveal_bench.cc)
target_link_libraries(tasks_pane_reveal_bench PRIVATE bench_app_support appcore_ui appcore_core)
