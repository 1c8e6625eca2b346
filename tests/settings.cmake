# tests: settings
orvane_add_test(tst_profile LAYER orvane_platform SOURCES tst_profile.cpp faults.h)
# The forms too: the user setup dialog's Update must keep what an unreachable store did not take.
orvane_add_test(tst_settings SOURCES tst_settings.cpp fakeplatform.h)
orvane_add_test(tst_credentialstore LAYER orvane_keys SOURCES tst_credentialstore.cpp fakeplatform.h LABELS keyring)
# The same program once more, on a private session bus that has no secret store.
add_test(NAME tst_settings_bare_bus COMMAND tst_settings)
get_test_property(tst_settings ENVIRONMENT settings_environment)
set_tests_properties(tst_settings_bare_bus PROPERTIES ENVIRONMENT "${settings_environment};ORVANE_TEST_BUS=bare"
    TIMEOUT 300)
