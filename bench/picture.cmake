# The year as a picture beside the year view's own draw, on a throw-away
# desktop: the executable's PNG and the pages' WebKitGTK runner.
if(TARGET ostrel AND TARGET page_runner AND TARGET x11_probe)
  add_test(NAME bench.picture COMMAND ${OSTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/picture_bench.py)
  set_tests_properties(bench.picture PROPERTIES
    LABELS bench TIMEOUT 900
    ENVIRONMENT "OSTREL_EXE=$<TARGET_FILE:ostrel>;PAGE_RUNNER=$<TARGET_FILE:page_runner>;X11_PROBE=$<TARGET_FILE:x11_probe>;PYTHONDONTWRITEBYTECODE=1")
endif()
