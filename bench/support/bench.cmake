# The set-up the screen benchmarks share: application and list-screen services.
add_library(bench_app_support STATIC ${CMAKE_CURRENT_LIST_DIR}/app_bench_setup.cc)
target_include_directories(bench_app_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_app_support PUBLIC appcore_ui appcore_core)
# Loaded into the real program (GTK_MODULES) by the screen benchmarks: prints
# when a painted frame first shows a named row.
add_library(tamlo_frame_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/frame_probe.c)
target_link_libraries(tamlo_frame_probe PRIVATE PkgConfig::GTK)
# Loaded into the real program (GTK_MODULES) by the stall benchmark: times
# every main-loop turn and frame.
add_library(tamlo_stall_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/stall_probe.c)
target_link_libraries(tamlo_stall_probe PRIVATE PkgConfig::GTK)
