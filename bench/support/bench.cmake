# The set-up the screen benchmarks share: application and list-screen services.
add_library(bench_app_support STATIC ${CMAKE_CURRENT_LIST_DIR}/app_bench_setup.cc)
target_include_directories(bench_app_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_app_support PUBLIC appcore_ui appcore_core)
