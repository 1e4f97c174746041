# Sync benchmarks: one program from the sources here, linked like the others.
add_executable(sync_bench ${CMAKE_CURRENT_LIST_DIR}/sync_bench.cc)
target_link_libraries(sync_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)
# Through the stand-in: run it under scripts/lib/throwaway_backend.sh (it
# reads the TAMLO_* variables).
add_executable(sync_server_bench ${CMAKE_CURRENT_LIST_DIR}/sync_server_bench.cc)
target_link_libraries(sync_server_bench PRIVATE appcore_core benchmark::benchmark PkgConfig::SOUP)
# Two real apps of one account: a change typed into one until the other's
# screen shows it. Run it through bench/sync/run_realtime_screens.sh.
find_package(X11)
if(TARGET tamlo_test_support AND X11_FOUND AND X11_XTest_FOUND)
  add_executable(realtime_screens_bench ${CMAKE_CURRENT_LIST_DIR}/realtime_screens_bench.cc
    ${PROJECT_SOURCE_DIR}/tests/server/realtime/realtime_client.cc
    ${PROJECT_SOURCE_DIR}/tests/server/backend/own_server.cc)
  target_include_directories(realtime_screens_bench PRIVATE ${X11_INCLUDE_DIR})
  target_link_libraries(realtime_screens_bench PRIVATE tamlo_test_support appcore_core PkgConfig::SOUP
    nlohmann_json::nlohmann_json ${X11_LIBRARIES} ${X11_XTest_LIB})
  add_dependencies(realtime_screens_bench velkanstrom-tamlo appcore tamlo-backend tamlo_frame_probe
    tamlo_gtk_geometry_probe)
endif()
