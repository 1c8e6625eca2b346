# tests: the desktop (drag and drop, icons, pictures at scale 2), the installed files, the package, the PGP
# directory preparation
orvane_add_test(tst_desktop SOURCES tst_desktop.cpp fakeplatform.h ENVIRONMENT "ORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
add_test(NAME desktop_install
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/install.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${ORVANE_APP_ID})
add_test(NAME desktop_package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/package.sh ${CMAKE_BINARY_DIR})
add_test(NAME prepare_pgp_dir
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/prepare-pgp-dir.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE:orvane-pgp>)
set_tests_properties(desktop_install desktop_package prepare_pgp_dir PROPERTIES TIMEOUT 300)
# What a screen reader gets from every window and from the console, through Qt's accessibility interfaces with
# the desktop's bridge on, on a private X server and accessibility bus.
orvane_add_test(tst_accessibility SOURCES tst_accessibility.cpp fakeplatform.h LABELS accessibility
    WRAPPER ${CMAKE_CURRENT_SOURCE_DIR}/desktop/with-atspi.sh)
# The real program on a Wayland desktop: a private Weston on its X11 back end in a private Xvfb.
orvane_add_test(tst_wayland SOURCES tst_wayland.cpp fakeplatform.h gnupghome.h testkey.h LIBS orvane_testsupport
    LABELS wayland
    WRAPPER ${CMAKE_CURRENT_SOURCE_DIR}/desktop/with-weston.sh)
add_dependencies(tst_wayland orvane orvane-pgp orvane-clipboard)
if(ORVANE_SANITIZE)
    # Mesa's EGL, which Qt's Wayland client starts, unloads its driver as this test program ends, and what the driver
    # held is then lost with no library left to name it by: the test program's own end is not checked for leaks.
    # Orvane's is, since it checks before its _exit.
    set_tests_properties(tst_wayland PROPERTIES
        ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::leak_check_at_exit=0")
endif()
