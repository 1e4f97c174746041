# The note editor benchmark: opens a 1 MB note with 20 images, types into a
# 10 000-line note one key per frame and saves it. Needs an X display.
add_executable(rich_text_bench ${CMAKE_CURRENT_LIST_DIR}/rich_text_bench.cc)
target_link_libraries(rich_text_bench PRIVATE appcore_ui appcore_core)
