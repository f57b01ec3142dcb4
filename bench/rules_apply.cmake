lintra_add_bench(rules_apply
  SRCS ${CMAKE_CURRENT_LIST_DIR}/rules_apply.cpp
  LINK_LIBS lintra_grammar lintra_script)
