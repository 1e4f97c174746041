# The tree document benchmark builds its trees with the test fixture.
if(TARGET tree_document_bench)
  target_sources(tree_document_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/tree_fixture.cc)
  target_include_directories(tree_document_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
