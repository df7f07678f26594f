# The pages' checks in WebKitGTK, the engine users get: the real ui/ bundle,
# scheme, policy and bridge on a throw-away desktop, commands answered from a
# fixture, scenarios run inside the page.
if(TARGET ostrel_gtk AND TARGET x11_probe)
  ostrel_page_bundle(page_runner_bundle ${PROJECT_SOURCE_DIR}/ui page_runner_pages)
  add_executable(page_runner webkit/page_runner.cpp ${page_runner_pages})
  target_link_libraries(page_runner PRIVATE ostrel_gtk)
  file(GLOB WEBKIT_MODULES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/webkit/test_*.py)
  foreach(module ${WEBKIT_MODULES})
    get_filename_component(name ${module} NAME_WE)
    string(REGEX REPLACE "^test_" "" short ${name})
    add_test(NAME webkit.${short}
             COMMAND ${OSTREL_PYTHON} -m unittest -v ${name}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/webkit)
    set_tests_properties(webkit.${short} PROPERTIES
      LABELS "pages;e2e"
      TIMEOUT 600
      ENVIRONMENT "PAGE_RUNNER=$<TARGET_FILE:page_runner>;X11_PROBE=$<TARGET_FILE:x11_probe>;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
