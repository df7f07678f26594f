# Benchmarks of the whole shell on Xvfb, each beside a minimal GTK + WebKitGTK
# program that loads one empty page: memory and CPU at rest, and latency.
pkg_check_modules(WEBVIEW_BASELINE REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
add_executable(webview_baseline ${CMAKE_CURRENT_LIST_DIR}/webview_baseline.c)
target_link_libraries(webview_baseline PRIVATE PkgConfig::WEBVIEW_BASELINE)

if(TARGET ostrel AND TARGET x11_probe)
  foreach(kind rest latency)
    add_test(NAME bench.shell_${kind}
             COMMAND ${OSTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/shell_bench.py ${kind})
    set_tests_properties(bench.shell_${kind} PROPERTIES
      LABELS bench
      ENVIRONMENT "OSTREL_EXE=$<TARGET_FILE:ostrel>;X11_PROBE=$<TARGET_FILE:x11_probe>;WEBVIEW_BASELINE=$<TARGET_FILE:webview_baseline>;OSTREL_ARTEFACTS=${PROJECT_SOURCE_DIR}/artefacts/bench;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
