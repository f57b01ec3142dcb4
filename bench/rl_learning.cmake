lintra_add_bench(rl_learning
  SRCS ${CMAKE_CURRENT_LIST_DIR}/rl_learning.cpp
  LINK_LIBS lintra_rl OpenCV::imgcodecs)
