if(LINTRA_CNN)
  lintra_add_bench(cnn_speed
    SRCS ${CMAKE_CURRENT_LIST_DIR}/cnn_speed.cpp
    LINK_LIBS lintra_cnn lintra_app OpenCV::imgcodecs)
  target_compile_definitions(cnn_speed PRIVATE LINTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
