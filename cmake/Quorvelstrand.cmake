# Helpers shared by every folder's CMakeLists.

# Adds every subfolder of `dir` that has a CMakeLists.txt, looking further down through folders
# that have none, so that a new folder needs no edit elsewhere.
function(qv_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY "${child}")
      continue()
    endif()
    get_filename_component(leaf "${child}" NAME)
    if(leaf STREQUAL "include" OR leaf STREQUAL "src" OR leaf STREQUAL "resources")
      continue()
    endif()
    if(EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    else()
      qv_add_subfolders("${child}")
    endif()
  endforeach()
endfunction()

# qv_add_test(NAME sources... LIBS libs... [LABELS labels...] [TIMEOUT seconds])
# A GoogleTest executable registered with CTest, run from the source root's .cache data.
function(qv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QV_TESTDATA_DIR="${QV_TESTDATA_DIR}" QV_MODEL_DIR="${QV_MODEL_DIR}"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# qv_add_bench(NAME sources... LIBS libs...): the executable `bench_NAME` that `scripts/bench NAME` runs.
function(qv_add_bench name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${B_UNPARSED_ARGUMENTS})
  # Every benchmark times and prints through bench/support, whose frames come from OpenCV.
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} ${OpenCV_LIBS} Threads::Threads)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  target_include_directories(bench_${name} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_compile_definitions(bench_${name} PRIVATE
    QV_TESTDATA_DIR="${QV_TESTDATA_DIR}" QV_MODEL_DIR="${QV_MODEL_DIR}"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
