# The page suites: the shared modules under node, the pages in headless
# Chromium. One CTest test per *.test.js file.
file(GLOB PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pages/*.test.js)
foreach(file ${PAGE_TESTS})
  get_filename_component(name ${file} NAME)
  string(REGEX REPLACE "\\.test\\.js$" "" name ${name})
  add_test(NAME pages.${name} COMMAND node --test ${file}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(pages.${name} PROPERTIES LABELS pages TIMEOUT 300)
endforeach()
