# A plain program rather than a Google Benchmark: one search per size and mode is minutes, not
# microseconds, and its tables compare sizes and modes.
add_executable(optimum_scaling ${CMAKE_CURRENT_LIST_DIR}/optimum_scaling.cpp)
target_link_libraries(optimum_scaling PRIVATE lintra_app OpenCV::imgcodecs OpenCV::imgproc)
target_compile_definitions(optimum_scaling PRIVATE LINTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
lintra_set_warnings(optimum_scaling)
