# The stand-in against plain libpq: build/bin/backend_bench. Run it under
# scripts/lib/throwaway_backend.sh (it reads the TAMLO_* variables).
if(TARGET tamlo_backend_lib)
  add_executable(backend_bench ${CMAKE_CURRENT_LIST_DIR}/backend_bench.cc)
  target_link_libraries(backend_bench PRIVATE benchmark::benchmark PkgConfig::LIBPQ PkgConfig::SOUP
    nlohmann_json::nlohmann_json)
endif()
