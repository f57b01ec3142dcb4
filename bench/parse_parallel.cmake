# A plain program: it runs every seed and pool once and prints its tables.
add_executable(parse_parallel ${CMAKE_CURRENT_LIST_DIR}/parse_parallel.cpp)
target_link_libraries(parse_parallel PRIVATE lintra_app)
lintra_set_warnings(parse_parallel)
