# The stand-in against plain libpq: build/bin/backend_bench. Run it under
# scripts/lib/throwaway_backend.sh (it reads the TAMLO_* variables).
if(TARGET tamlo_backend_lib)
  add_executable(backend_bench ${CMAKE_CURRENT_LIST_DIR}/backend_bench.cc)
  target_link_libraries(backend_bench PRIVATE benchmark::benchmark PkgConfig::LIBPQ PkgConfig::SOUP
    nlohmann_json::nlohmann_json)
  # A bulk upsert beside single-row writes; starts its own stand-in (the
  # tests' helper) on the throwaway database.
  add_executable(bulk_write_bench ${CMAKE_CURRENT_LIST_DIR}/bulk_write_bench.cc
    ${PROJECT_SOURCE_DIR}/tests/server/backend/own_server.cc)
  target_include_directories(bulk_write_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bulk_write_bench PRIVATE benchmark::benchmark benchmark::benchmark_main
    PkgConfig::SOUP nlohmann_json::nlohmann_json)
  add_dependencies(bulk_write_bench tamlo-backend)
endif()
# One change fanned out to 200 realtime sockets, and a bystander's realtime
# latency while another user bulk-writes (the tests' client and fixture).
if(TARGET tamlo_backend_lib AND TARGET appcore_core)
  foreach(name realtime_fanout_bench realtime_fairness_bench)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cc
      ${PROJECT_SOURCE_DIR}/tests/server/realtime/realtime_client.cc
      ${PROJECT_SOURCE_DIR}/tests/server/backend/backend_fixture.cc
      ${PROJECT_SOURCE_DIR}/tests/server/backend/own_server.cc)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main
      appcore_core PkgConfig::SOUP PkgConfig::LIBPQ nlohmann_json::nlohmann_json GTest::gtest)
  endforeach()
endif()
