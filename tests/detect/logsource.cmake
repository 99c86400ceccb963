# Included from tests/CMakeLists.txt: the log source mapping's own test
# binary, apart from the rest of the detection library's tests.
get_filename_component(SIGMA_DIR "${CMAKE_SOURCE_DIR}/../shared/sigma" ABSOLUTE)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
add_executable(detect_logsource_test ${CMAKE_CURRENT_LIST_DIR}/logsource_test.cpp)
target_link_libraries(detect_logsource_test PRIVATE detect PkgConfig::YAMLCPP GTest::gtest_main)
target_compile_definitions(detect_logsource_test PRIVATE SIGMA_DIR="${SIGMA_DIR}"
                           LOGSOURCES_YML="${CMAKE_SOURCE_DIR}/detect/logsource/logsources.yml")
gtest_discover_tests(detect_logsource_test)
