# The Wayland side of the desktop seam against a headless sway that each
# test starts and stops itself, with a window of another process.
set(xdg_shell_sources "")
ostrel_wayland_protocol(${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml xdg-shell
                        xdg_shell_sources)
add_executable(ostrel_wayland_window ${CMAKE_CURRENT_LIST_DIR}/wayland/window_client.c
                                     ${xdg_shell_sources})
target_include_directories(ostrel_wayland_window PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(ostrel_wayland_window PRIVATE PkgConfig::WAYLANDLIBS)

add_executable(wayland_desktop_test ${CMAKE_CURRENT_LIST_DIR}/wayland/desktop_test.cpp)
target_include_directories(wayland_desktop_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wayland
                           ${CMAKE_CURRENT_LIST_DIR}/x11 ${CMAKE_CURRENT_LIST_DIR}/unit)
# harness.h of the X11 tests brings Child, and names the X11 window helper.
target_compile_definitions(
  wayland_desktop_test PRIVATE OSTREL_WAYLAND_WINDOW="$<TARGET_FILE:ostrel_wayland_window>"
                               OSTREL_TEST_WINDOW="$<TARGET_FILE:ostrel_test_window>"
                               OSTREL_FAKE_SCREENSHOT_PORTAL="${CMAKE_CURRENT_LIST_DIR}/wayland/fake_screenshot_portal.py"
                               OSTREL_EXTENSION_DATA_DIR="${PROJECT_SOURCE_DIR}/src/platform/wayland")
target_link_libraries(wayland_desktop_test PRIVATE ostrel_core ostrel_wayland GTest::gtest_main)
add_dependencies(wayland_desktop_test ostrel_wayland_window)
gtest_discover_tests(wayland_desktop_test TEST_PREFIX wayland. DISCOVERY_TIMEOUT 30
                     PROPERTIES LABELS wayland)
