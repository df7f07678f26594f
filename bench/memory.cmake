# Memory over a simulated day: `ostrel_day` is Ostrel with a bench-only
# tracker (bench/memory_day.cpp) that runs a whole day in compressed time when
# asked; its own start_tracker keeps src/tracking/tracker.cpp out of the link.
# It loads a web process extension of its own (bench/day_collector.cpp), alone
# in its folder since WebKit loads every module there, through which the
# benchmark has the web process collect its script heap before it measures.
# The floor is bench.rest's floor program (bench/rest_floor.cpp): the same
# two pages, hidden, in one web context, in a bare WebKitGTK program.
if(TARGET ostrel AND TARGET ostrel_gtk AND TARGET x11_probe)
  ostrel_page_bundle(ostrel_day_bundle ${PROJECT_SOURCE_DIR}/ui day_bundle_source)
  add_executable(ostrel_day ${PROJECT_SOURCE_DIR}/src/app/main.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/memory_day.cpp ${day_bundle_source})
  target_link_libraries(ostrel_day PRIVATE ostrel_gtk ostrel_core ostrel_desktop ostrel_portal)

  pkg_check_modules(DAY_COLLECTOR REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1
                    javascriptcoregtk-4.1)
  add_library(day_collector MODULE ${CMAKE_CURRENT_LIST_DIR}/day_collector.cpp)
  target_link_libraries(day_collector PRIVATE PkgConfig::DAY_COLLECTOR)
  set(day_extensions ${CMAKE_CURRENT_BINARY_DIR}/day_extensions)
  set_target_properties(day_collector PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${day_extensions})
  target_compile_definitions(ostrel_day PRIVATE OSTREL_DAY_EXTENSIONS="${day_extensions}")
  add_dependencies(ostrel_day day_collector)

  add_test(NAME bench.memory_day
           COMMAND ${OSTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/memory_bench.py)
  set_tests_properties(bench.memory_day PROPERTIES
    LABELS bench
    TIMEOUT 1800
    ENVIRONMENT "OSTREL_EXE=$<TARGET_FILE:ostrel_day>;MEMORY_FLOOR=$<TARGET_FILE:rest_floor>;MEMORY_BASELINE=$<TARGET_FILE:webview_baseline>;X11_PROBE=$<TARGET_FILE:x11_probe>;OSTREL_ARTEFACTS=${PROJECT_SOURCE_DIR}/artefacts/bench;PYTHONDONTWRITEBYTECODE=1")
endif()
