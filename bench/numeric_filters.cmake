lintra_add_bench(numeric_filters
  SRCS ${CMAKE_CURRENT_LIST_DIR}/numeric_filters.cpp
  LINK_LIBS lintra_numeric OpenCV::core OpenCV::imgproc)
