orvane_add_test(tst_orvane SOURCES tst_orvane.cpp fakeplatform.h)
orvane_add_test(tst_wait SOURCES tst_wait.cpp fakeplatform.h)
# Captions and colours of every window, at scale 1 and at double scale.
orvane_add_test(tst_legibility SOURCES tst_legibility.cpp fakeplatform.h)
add_test(NAME tst_legibility_scale2 COMMAND tst_legibility)
set_tests_properties(tst_legibility_scale2 PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2"
    TIMEOUT 300)
orvane_add_test(tst_filedialog LAYER orvane_platform SOURCES tst_filedialog.cpp)
orvane_add_test(tst_formcontrols LAYER orvane_platform SOURCES tst_formcontrols.cpp)
