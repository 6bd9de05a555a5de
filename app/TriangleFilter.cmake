# The triangle pixellation filter and its constructor object. Included from app/CMakeLists.txt
# (and from the tests that need it), so it names its files from this folder.
add_library(app_triangle
  ${CMAKE_CURRENT_LIST_DIR}/TriangleFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Processing/CustomFiltersVendor.cpp
)
add_library(qv::triangle ALIAS app_triangle)
target_include_directories(app_triangle PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/Processing)
target_link_libraries(app_triangle PUBLIC qv::imaging PRIVATE qv::kernel)
# The kernel text is read from here at run time unless QV_RESOURCE_DIR is set in the environment.
target_compile_definitions(app_triangle PRIVATE
  QV_RESOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/resources")
