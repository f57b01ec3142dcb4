lintra_add_bench(view_render
  SRCS ${CMAKE_CURRENT_LIST_DIR}/view_render.cpp
  LINK_LIBS lintra_view Qt6::Gui)
