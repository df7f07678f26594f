# The X11 benchmarks start their own Xvfb and, for the tick, a window of
# another process (the test helper).
foreach(name tick_bench capture_bench)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/x11
                                             ${PROJECT_SOURCE_DIR}/tests/unit)
  target_compile_definitions(${name}
                             PRIVATE OSTREL_TEST_WINDOW="$<TARGET_FILE:ostrel_test_window>")
  add_dependencies(${name} ostrel_test_window)
endforeach()
