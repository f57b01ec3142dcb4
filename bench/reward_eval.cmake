# Not a Google Benchmark: the pixel-accuracy counter used by bench/reward_eval.sh.
add_executable(reward_eval ${CMAKE_CURRENT_LIST_DIR}/reward_eval.cpp)
target_link_libraries(reward_eval PRIVATE OpenCV::core OpenCV::imgcodecs)
