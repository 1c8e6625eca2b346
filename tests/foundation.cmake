orvane_add_test(tst_orvane SOURCES tst_orvane.cpp fakeplatform.h)
orvane_add_test(tst_wait SOURCES tst_wait.cpp fakeplatform.h)
