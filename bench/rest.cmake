# CPU at rest beside its floor: Ostrel and a bare WebKitGTK program with the
# same two pages and the same once-a-second desktop questions, side by side.
if(TARGET ostrel_gtk AND TARGET ostrel AND TARGET x11_probe)
  ostrel_page_bundle(rest_floor_bundle ${PROJECT_SOURCE_DIR}/ui rest_floor_pages)
  add_executable(rest_floor ${CMAKE_CURRENT_LIST_DIR}/rest_floor.cpp ${rest_floor_pages})
  target_link_libraries(rest_floor PRIVATE ostrel_gtk ostrel_x11)
  add_test(NAME bench.rest COMMAND ${OSTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/rest_bench.py)
  set_tests_properties(bench.rest PROPERTIES
    LABELS bench
    TIMEOUT 900
    ENVIRONMENT "OSTREL_EXE=$<TARGET_FILE:ostrel>;X11_PROBE=$<TARGET_FILE:x11_probe>;REST_FLOOR=$<TARGET_FILE:rest_floor>;PYTHONDONTWRITEBYTECODE=1")
endif()
