# Runs at install time, after man/CMakeLists.txt has set the ORVANE_* variables.
set(CMAKE_INSTALL_FULL_BINDIR "${CMAKE_INSTALL_PREFIX}/${ORVANE_BINDIR}")
set(CMAKE_INSTALL_FULL_LIBEXECDIR "${CMAKE_INSTALL_PREFIX}/${ORVANE_LIBEXECDIR}")
set(CMAKE_INSTALL_FULL_DATADIR "${CMAKE_INSTALL_PREFIX}/${ORVANE_DATADIR}")
# Installs may run side by side (tests, cpack): each renders in a folder of its own.
string(RANDOM LENGTH 16 staging)
set(staging "${ORVANE_MAN_BUILD}/staging-${staging}")
foreach(page IN LISTS ORVANE_MAN_PAGES)
    configure_file("${ORVANE_MAN_SOURCE}/${page}.in" "${staging}/${page}" @ONLY)
    execute_process(COMMAND gzip -9n "${staging}/${page}" COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL "${staging}/${page}.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ORVANE_MANDIR}/man1")
endforeach()
file(REMOVE_RECURSE "${staging}")
