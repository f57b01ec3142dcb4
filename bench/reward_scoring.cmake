lintra_add_bench(reward_scoring
  SRCS ${CMAKE_CURRENT_LIST_DIR}/reward_scoring.cpp
  LINK_LIBS lintra_reward OpenCV::imgcodecs)
