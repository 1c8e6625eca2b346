# tests: start-up, requests, listings and the setup dialogs, all with the fake PGP program
# Each links only the layer it tests.
foreach(test tst_listing:orvane_keys tst_message:orvane_pgp tst_request:orvane_forms tst_startup:orvane_forms)
    string(REPLACE ":" ";" test ${test})
    list(GET test 0 name)
    list(GET test 1 layer)
    orvane_add_test(${name} LAYER ${layer} SOURCES ${name}.cpp fakeplatform.h fixture.h LIBS orvane_testsupport)
    add_dependencies(${name} fakepgp)
endforeach()
# A first start of the real program is cut off by a kill.
add_dependencies(tst_startup orvane)
# The dialogs store passphrases, so they run against the real secret store.
orvane_add_test(tst_setup SOURCES tst_setup.cpp fakeplatform.h fixture.h faults.h LIBS orvane_testsupport LABELS keyring)
add_dependencies(tst_setup fakepgp)

# Orvane with the real orvane-pgp over GnuPG in a temporary home
orvane_add_test(tst_endtoend SOURCES tst_endtoend.cpp realwindow.h promptwatchdog.h fakeplatform.h gnupghome.h testkey.h)
add_dependencies(tst_endtoend orvane-pgp)
orvane_add_test(tst_endtoend_setup SOURCES tst_endtoend_setup.cpp realwindow.h fakeplatform.h gnupghome.h testkey.h LABELS keyring)
add_dependencies(tst_endtoend_setup orvane-pgp)
orvane_add_test(tst_freshlists SOURCES tst_freshlists.cpp fakeplatform.h gnupghome.h)
add_dependencies(tst_freshlists orvane-pgp)
# Orvane beside a second local user who shares its TEMP directory
add_executable(otheruser otheruser.cpp)
set_target_properties(otheruser PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
target_link_libraries(otheruser PRIVATE orvane_common)
orvane_add_test(tst_sharedtemp SOURCES tst_sharedtemp.cpp realwindow.h fakeplatform.h gnupghome.h testkey.h)
add_dependencies(tst_sharedtemp orvane-pgp otheruser)
# Two real instances started together on one PGP directory
orvane_add_test(tst_twoinstances NO_CORE SOURCES tst_twoinstances.cpp gnupghome.h programrun.h testkey.h xserver.h)
add_dependencies(tst_twoinstances orvane orvane-pgp)
