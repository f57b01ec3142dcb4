lintra_add_bench(reward_gmm
  SRCS ${CMAKE_CURRENT_LIST_DIR}/reward_gmm.cpp
  LINK_LIBS lintra_reward OpenCV::ml)
