# End-to-end suite: the real executable on a throw-away Xvfb desktop, driven
# by xdotool and a small X client of our own. One CTest test per module.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET x11 xtst xfixes)
add_executable(x11_probe ${CMAKE_CURRENT_LIST_DIR}/e2e/x11_probe.c)
target_link_libraries(x11_probe PRIVATE PkgConfig::XTST)

# Keys typed on KWin, which has no virtual keyboard for other programs.
set(fake_input_sources "")
ostrel_wayland_protocol(${PLASMA_PROTOCOLS_DIR}/fake-input.xml fake-input fake_input_sources)
add_executable(kwin_keys ${CMAKE_CURRENT_LIST_DIR}/e2e/kwin_keys.c ${fake_input_sources})
target_include_directories(kwin_keys PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(kwin_keys PRIVATE PkgConfig::WAYLANDLIBS)

set(OSTREL_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python, which runs the e2e suite")
set(OSTREL_E2E_TIMEOUT 900)

# One CTest test per test_*.py module of a folder, each run by Debian's Python.
function(ostrel_python_suites prefix folder labels timeout environment)
  file(GLOB modules CONFIGURE_DEPENDS ${folder}/test_*.py)
  foreach(module ${modules})
    get_filename_component(name ${module} NAME_WE)
    string(REGEX REPLACE "^test_" "" short ${name})
    add_test(NAME ${prefix}.${short}
             COMMAND ${OSTREL_PYTHON} -m unittest -v ${name}
             WORKING_DIRECTORY ${folder})
    set_tests_properties(${prefix}.${short} PROPERTIES
      LABELS "${labels}" TIMEOUT ${timeout} ENVIRONMENT "${environment}")
  endforeach()
endfunction()

if(TARGET ostrel)
  ostrel_python_suites(e2e ${CMAKE_CURRENT_LIST_DIR}/e2e e2e ${OSTREL_E2E_TIMEOUT}
    "OSTREL_EXE=$<TARGET_FILE:ostrel>;OSTREL_WAYLAND_WINDOW=$<TARGET_FILE:ostrel_wayland_window>;X11_PROBE=$<TARGET_FILE:x11_probe>;KWIN_KEYS=$<TARGET_FILE:kwin_keys>;OSTREL_ARTEFACTS=${PROJECT_SOURCE_DIR}/artefacts/e2e;PYTHONDONTWRITEBYTECODE=1")
endif()
