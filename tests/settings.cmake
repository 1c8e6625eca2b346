# tests: settings
orvane_add_test(tst_profile SOURCES tst_profile.cpp)
orvane_add_test(tst_credentialstore SOURCES tst_credentialstore.cpp fakeplatform.h LABELS keyring)
