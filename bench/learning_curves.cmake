# A plain program rather than a Google Benchmark: it runs every seed once and prints its tables.
add_executable(learning_curves ${CMAKE_CURRENT_LIST_DIR}/learning_curves.cpp)
target_link_libraries(learning_curves PRIVATE lintra_app OpenCV::imgcodecs OpenCV::imgproc)
target_compile_definitions(learning_curves PRIVATE LINTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
lintra_set_warnings(learning_curves)
