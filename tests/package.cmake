# The Debian package. package.contents builds it from this build with CPack and
# checks what it holds and declares; package.installed then installs it on this
# machine, runs it on a throw-away desktop and removes it again. That one
# changes /usr, so it runs only as root (as CI does on a throw-away machine),
# not when OSTREL_SKIP_PACKAGE_INSTALL is set, and never beside another test
# that uses the system's package manager.
if(TARGET ostrel AND TARGET x11_probe)
  ostrel_python_suites(package ${CMAKE_CURRENT_LIST_DIR}/package package 900
    "OSTREL_BUILD=${CMAKE_BINARY_DIR};OSTREL_PACKAGE_DIR=${CMAKE_BINARY_DIR}/package-test;OSTREL_VERSION=${PROJECT_VERSION};OSTREL_MAKE_INSTALL_EXECUTABLE=${CMAKE_INSTALL_FULL_BINDIR}/ostrel;X11_PROBE=$<TARGET_FILE:x11_probe>;OSTREL_ARTEFACTS=${PROJECT_SOURCE_DIR}/artefacts/package;PYTHONDONTWRITEBYTECODE=1")
  set_tests_properties(package.contents PROPERTIES FIXTURES_SETUP ostrel_deb)
  set_tests_properties(package.installed PROPERTIES
    FIXTURES_REQUIRED ostrel_deb RESOURCE_LOCK system_packages TIMEOUT 1500
    SKIP_REGULAR_EXPRESSION "OK \\(skipped=")
endif()
