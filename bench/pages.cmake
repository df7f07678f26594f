# The year view's draw and the tooltip's fill, timed in headless Chromium.
add_test(NAME bench.pages COMMAND node ${CMAKE_CURRENT_LIST_DIR}/pages_bench.js
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(bench.pages PROPERTIES LABELS bench TIMEOUT 600)
