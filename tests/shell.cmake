# The window shell's own suites: its origin rules without a display, and the
# real shell on a throw-away desktop with pages of the test's own.
add_executable(page_origin_test shell/page_origin_test.cpp)
target_link_libraries(page_origin_test PRIVATE ostrel_assets GTest::gtest_main)
gtest_discover_tests(page_origin_test TEST_PREFIX unit. DISCOVERY_TIMEOUT 30)

if(TARGET ostrel_gtk AND TARGET x11_probe)
  ostrel_page_bundle(shell_probe_bundle ${CMAKE_CURRENT_LIST_DIR}/shell/pages probe_bundle)
  add_executable(shell_probe shell/shell_probe.cpp ${probe_bundle})
  target_link_libraries(shell_probe PRIVATE ostrel_gtk)
  add_test(NAME e2e.shell
           COMMAND ${OSTREL_PYTHON} -m unittest -v test_shell
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/shell)
  set_tests_properties(e2e.shell PROPERTIES
    LABELS e2e
    TIMEOUT 600
    ENVIRONMENT "SHELL_PROBE=$<TARGET_FILE:shell_probe>;X11_PROBE=$<TARGET_FILE:x11_probe>;PYTHONDONTWRITEBYTECODE=1")
endif()
