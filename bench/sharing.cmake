# A rating on one machine reaching another's open year view through two
# Syncthing instances on loopback, beside Syncthing's own delivery time.
if(TARGET ostrel AND TARGET x11_probe)
  add_test(NAME bench.sharing
           COMMAND ${OSTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/sharing_bench.py)
  set_tests_properties(bench.sharing PROPERTIES
    LABELS bench
    TIMEOUT 900
    ENVIRONMENT "OSTREL_EXE=$<TARGET_FILE:ostrel>;X11_PROBE=$<TARGET_FILE:x11_probe>;OSTREL_ARTEFACTS=${PROJECT_SOURCE_DIR}/artefacts/bench;PYTHONDONTWRITEBYTECODE=1")
endif()
