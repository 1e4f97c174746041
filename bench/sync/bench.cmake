# Sync benchmarks: one program from the sources here, linked like the others.
add_executable(sync_bench ${CMAKE_CURRENT_LIST_DIR}/sync_bench.cc)
target_link_libraries(sync_bench PRIVATE appcore_core benchmark::benchmark benchmark::benchmark_main)
# Through the stand-in: run it under scripts/lib/throwaway_backend.sh (it
# reads the TAMLO_* variables).
add_executable(sync_server_bench ${CMAKE_CURRENT_LIST_DIR}/sync_server_bench.cc)
target_link_libraries(sync_server_bench PRIVATE appcore_core benchmark::benchmark PkgConfig::SOUP)
