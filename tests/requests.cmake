# tests: start-up, requests, listings and the setup dialogs, all with the fake PGP program
foreach(name tst_listing tst_message tst_request tst_startup)
    orvane_add_test(${name} SOURCES ${name}.cpp fakeplatform.h LIBS orvane_testsupport)
    add_dependencies(${name} fakepgp)
endforeach()
# The dialogs store passphrases, so they run against the real secret store.
orvane_add_test(tst_setup SOURCES tst_setup.cpp fakeplatform.h LIBS orvane_testsupport LABELS keyring)
add_dependencies(tst_setup fakepgp)

# Orvane with the real orvane-pgp over GnuPG in a temporary home
orvane_add_test(tst_endtoend SOURCES tst_endtoend.cpp fakeplatform.h gnupghome.h)
add_dependencies(tst_endtoend orvane-pgp)
orvane_add_test(tst_endtoend_setup SOURCES tst_endtoend_setup.cpp fakeplatform.h gnupghome.h LABELS keyring)
add_dependencies(tst_endtoend_setup orvane-pgp)
