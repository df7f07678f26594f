# The window shell's rules that need no display.
add_executable(page_origin_test shell/page_origin_test.cpp)
target_link_libraries(page_origin_test PRIVATE ostrel_assets GTest::gtest_main)
gtest_discover_tests(page_origin_test TEST_PREFIX unit. DISCOVERY_TIMEOUT 30)
