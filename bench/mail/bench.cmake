# Opening a mail in the mail view over an in-memory backend, for bodies of the
# sizes that froze the window, and reading a thread of 1 000 mails: the
# longest main-loop turn of each. Needs an X display (Xvfb is enough).
add_executable(mail_open_bench ${CMAKE_CURRENT_LIST_DIR}/mail_open_bench.cc)
target_include_directories(mail_open_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(mail_open_bench PRIVATE appcore_ui appcore_core)
