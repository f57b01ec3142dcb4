lintra_add_bench(app_run SRCS ${CMAKE_CURRENT_LIST_DIR}/app_run.cpp LINK_LIBS lintra_app)
