# Run while installing: writes the launcher entry for the prefix being
# installed to, then installs it. The install rule sets OSTREL_ENTRY_TEMPLATE,
# OSTREL_ENTRY_STAGE, OSTREL_ENTRY_NAME, OSTREL_BINDIR and OSTREL_DATADIR.
cmake_path(APPEND CMAKE_INSTALL_PREFIX "${OSTREL_BINDIR}" ostrel OUTPUT_VARIABLE OSTREL_EXEC)
cmake_path(APPEND CMAKE_INSTALL_PREFIX "${OSTREL_DATADIR}" applications
           OUTPUT_VARIABLE applications)
string(MD5 prefix_key "${OSTREL_EXEC}")
set(entry "${OSTREL_ENTRY_STAGE}/${prefix_key}/${OSTREL_ENTRY_NAME}")
configure_file("${OSTREL_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL "${entry}" DESTINATION "${applications}")
