lintra_add_bench(approx_agents
  SRCS ${CMAKE_CURRENT_LIST_DIR}/approx_agents.cpp
  LINK_LIBS lintra_rl OpenCV::imgcodecs OpenCV::imgproc)
target_compile_definitions(approx_agents PRIVATE LINTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
