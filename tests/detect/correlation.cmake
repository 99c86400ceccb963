# Correlation rules: their documents and the engine, on the Sigma rule
# format's own examples, with a small event view and hand-made base rules.
pkg_check_modules(CORRELATION_YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
add_executable(detect_correlation_test
  ${CMAKE_CURRENT_LIST_DIR}/correlation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/correlation_engine_test.cpp)
set_target_properties(detect_correlation_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/detect)
target_link_libraries(detect_correlation_test PRIVATE detect PkgConfig::CORRELATION_YAMLCPP GTest::gtest_main)
gtest_discover_tests(detect_correlation_test TEST_PREFIX "detect_correlation." DISCOVERY_TIMEOUT 60)
