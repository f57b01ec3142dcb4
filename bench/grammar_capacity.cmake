# Not a Google Benchmark: the capacity tables of the bundled grammars (see the file's comment).
add_executable(grammar_capacity ${CMAKE_CURRENT_LIST_DIR}/grammar_capacity.cpp)
target_link_libraries(grammar_capacity PRIVATE lintra_app)
