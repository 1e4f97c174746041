# The list screen benchmark: opens a list of 10 000 tasks in a window and
# scrolls it end to end, measuring frames from the GDK frame clock. Needs an
# X display (Xvfb is enough).
add_executable(list_scroll_bench ${CMAKE_CURRENT_LIST_DIR}/list_scroll_bench.cc)
target_link_libraries(list_scroll_bench PRIVATE bench_app_support appcore_ui appcore_core)

# A key press (arrow, Shift+arrow move, Delete) and a search letter on 10 000
# tasks: the state change and the row decisions a redraw reads. Headless.
add_executable(list_keys_bench ${CMAKE_CURRENT_LIST_DIR}/list_keys_bench.cc)
target_link_libraries(list_keys_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)

# A row dragged by its handle while the list of 10 000 tasks auto-scrolls,
# frames from the GDK frame clock. Needs an X display and xdotool.
add_executable(list_drag_bench ${CMAKE_CURRENT_LIST_DIR}/list_drag_bench.cc)
target_link_libraries(list_drag_bench PRIVATE bench_app_support appcore_ui appcore_core)
