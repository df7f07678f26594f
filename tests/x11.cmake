# Integration tests of the X11 side of the desktop seam, each test on an Xvfb
# server that it starts and stops itself.
add_executable(ostrel_test_window ${CMAKE_CURRENT_LIST_DIR}/x11/window_helper.cpp)
target_link_libraries(ostrel_test_window PRIVATE PkgConfig::X11LIBS)

add_executable(x11_desktop_test ${CMAKE_CURRENT_LIST_DIR}/x11/desktop_test.cpp)
target_include_directories(x11_desktop_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/x11
                                                    ${CMAKE_CURRENT_LIST_DIR}/unit)
target_compile_definitions(x11_desktop_test
                           PRIVATE OSTREL_TEST_WINDOW="$<TARGET_FILE:ostrel_test_window>")
target_link_libraries(x11_desktop_test PRIVATE ostrel_core ostrel_desktop PkgConfig::X11LIBS GTest::gtest_main)
add_dependencies(x11_desktop_test ostrel_test_window)
gtest_discover_tests(x11_desktop_test TEST_PREFIX x11. DISCOVERY_TIMEOUT 30
                     PROPERTIES LABELS x11)
