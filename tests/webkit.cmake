# The pages' checks in WebKitGTK, the engine users get: the real ui/ bundle,
# scheme, policy and bridge on a throw-away desktop, commands answered from a
# fixture, scenarios run inside the page.
if(TARGET ostrel_gtk AND TARGET x11_probe)
  ostrel_page_bundle(page_runner_bundle ${PROJECT_SOURCE_DIR}/ui page_runner_pages)
  add_executable(page_runner webkit/page_runner.cpp ${page_runner_pages})
  target_link_libraries(page_runner PRIVATE ostrel_gtk)
  ostrel_python_suites(webkit ${CMAKE_CURRENT_LIST_DIR}/webkit "pages;e2e" 600
    "PAGE_RUNNER=$<TARGET_FILE:page_runner>;X11_PROBE=$<TARGET_FILE:x11_probe>;PYTHONDONTWRITEBYTECODE=1")
endif()
