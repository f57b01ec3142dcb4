# lintra_add_library(NAME SRCS a.cpp ... [PUBLIC_LINK_LIBS ...] [PRIVATE_LINK_LIBS ...])
# Declares the library target lintra_<NAME>; includes resolve from src/.
function(lintra_add_library NAME)
  cmake_parse_arguments(ARG "" "" "SRCS;PUBLIC_LINK_LIBS;PRIVATE_LINK_LIBS" ${ARGN})
  add_library(lintra_${NAME} STATIC ${ARG_SRCS})
  target_include_directories(lintra_${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lintra_${NAME} PUBLIC ${ARG_PUBLIC_LINK_LIBS} PRIVATE ${ARG_PRIVATE_LINK_LIBS})
  lintra_set_warnings(lintra_${NAME})
endfunction()

# lintra_add_test(NAME SRCS a_test.cpp ... [LINK_LIBS ...] [LABELS ...] [NO_GTEST_MAIN])
# One GoogleTest executable, registered with CTest test by test. The sources see
# LINTRA_SOURCE_DIR, LINTRA_BINARY_DIR and LINTRA_CLI_PATH (the lintra-cli binary) as string
# macros; the shared main selects Qt's offscreen platform unless QT_QPA_PLATFORM is set.
# Label tests that run threads "threads": the ThreadSanitizer build runs those.
function(lintra_add_test NAME)
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "" "SRCS;LINK_LIBS;LABELS" ${ARGN})
  add_executable(${NAME} ${ARG_SRCS})
  target_link_libraries(${NAME} PRIVATE ${ARG_LINK_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_NO_GTEST_MAIN)
    target_link_libraries(${NAME} PRIVATE lintra_test_main)
  endif()
  lintra_set_warnings(${NAME})
  target_compile_definitions(${NAME} PRIVATE
    LINTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LINTRA_BINARY_DIR="${PROJECT_BINARY_DIR}"
    LINTRA_CLI_PATH="${PROJECT_BINARY_DIR}/src/cli/lintra-cli")
  if(TARGET lintra-cli)
    add_dependencies(${NAME} lintra-cli)
  endif()
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # Tests run from the source tree so that relative data paths (grammars/, images/) resolve.
  gtest_discover_tests(${NAME}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# lintra_add_bench(NAME SRCS a_bench.cpp ... [LINK_LIBS ...])
function(lintra_add_bench NAME)
  cmake_parse_arguments(ARG "" "" "SRCS;LINK_LIBS" ${ARGN})
  add_executable(${NAME} ${ARG_SRCS})
  target_link_libraries(${NAME} PRIVATE ${ARG_LINK_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(lintra_set_warnings TARGET)
  target_compile_options(${TARGET} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(LINTRA_WERROR)
    target_compile_options(${TARGET} PRIVATE -Werror)
  endif()
endfunction()
