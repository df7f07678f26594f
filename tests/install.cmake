# `make install` must leave a launcher that names the installed executable and
# finds its icon in every hicolor size.
add_test(NAME install.launcher
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/install-check ${CMAKE_BINARY_DIR})
set_tests_properties(install.launcher PROPERTIES LABELS install TIMEOUT 120)
