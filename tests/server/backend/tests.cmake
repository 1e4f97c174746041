# The server tests also exercise the stand-in's own parts directly (parser,
# tokens) and reach the throwaway database for fixtures.
if(TARGET server_tests AND TARGET tamlo_backend_lib)
  target_link_libraries(server_tests PRIVATE tamlo_backend_lib PkgConfig::LIBPQ PkgConfig::SOUP)
endif()
