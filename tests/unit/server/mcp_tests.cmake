# Unit tests of the MCP side (server/mcp), included from this folder's CMakeLists.txt.
foreach(name mcp_json_rpc mcp_server mcp_line_splitter mcp_stdio_transport)
  add_executable(${name}_unittest ${CMAKE_CURRENT_LIST_DIR}/${name}_unittest.cpp)
  brenvar_warnings(${name}_unittest)
  target_link_libraries(${name}_unittest PRIVATE brenvar_mcp GTest::gtest_main)
  gtest_discover_tests(${name}_unittest)
endforeach()
