# End-to-end suite: the real executable on a throw-away Xvfb desktop, driven
# by xdotool and a small X client of our own. One CTest test per module.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(x11_probe ${CMAKE_CURRENT_LIST_DIR}/e2e/x11_probe.c)
target_link_libraries(x11_probe PRIVATE PkgConfig::XTST)

set(OSTREL_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python, which runs the e2e suite")
set(OSTREL_E2E_TIMEOUT 900)

if(TARGET ostrel)
  file(GLOB E2E_MODULES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/e2e/test_*.py)
  foreach(module ${E2E_MODULES})
    get_filename_component(name ${module} NAME_WE)
    string(REGEX REPLACE "^test_" "" short ${name})
    add_test(NAME e2e.${short}
             COMMAND ${OSTREL_PYTHON} -m unittest -v ${name}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/e2e)
    set_tests_properties(e2e.${short} PROPERTIES
      LABELS e2e
      TIMEOUT ${OSTREL_E2E_TIMEOUT}
      ENVIRONMENT "OSTREL_EXE=$<TARGET_FILE:ostrel>;X11_PROBE=$<TARGET_FILE:x11_probe>;OSTREL_ARTEFACTS=${PROJECT_SOURCE_DIR}/artefacts/e2e;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
