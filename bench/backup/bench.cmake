# Export and import of a large account against the bare upserts of its rows
# (needs the throwaway stand-in, see the file's head).
add_executable(backup_bench ${CMAKE_CURRENT_LIST_DIR}/backup_bench.cc)
target_link_libraries(backup_bench PRIVATE appcore_core tamlo_test_support)
