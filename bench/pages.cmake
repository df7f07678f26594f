# The year view's draw and the tooltip's fill, timed in headless Chromium,
# the draw beside the same markup with and without the sheets.
add_test(NAME bench.pages COMMAND node ${CMAKE_CURRENT_LIST_DIR}/pages_bench.js
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(bench.pages PROPERTIES LABELS bench TIMEOUT 600)

# The year view's draw in WebKitGTK against the same markup with no sheets,
# through the pages' WebKitGTK runner on a throw-away desktop.
if(TARGET page_runner AND TARGET x11_probe)
  add_test(NAME bench.pages_webkit
           COMMAND ${OSTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pages_webkit.py)
  set_tests_properties(bench.pages_webkit PROPERTIES
    LABELS bench TIMEOUT 900
    ENVIRONMENT "PAGE_RUNNER=$<TARGET_FILE:page_runner>;X11_PROBE=$<TARGET_FILE:x11_probe>;PYTHONDONTWRITEBYTECODE=1")
endif()
