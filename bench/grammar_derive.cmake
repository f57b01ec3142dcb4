lintra_add_bench(grammar_derive
  SRCS ${CMAKE_CURRENT_LIST_DIR}/grammar_derive.cpp
  LINK_LIBS lintra_view)
