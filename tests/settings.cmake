# tests: settings
orvane_add_test(tst_profile SOURCES tst_profile.cpp)
