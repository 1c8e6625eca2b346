# The clipboard after the program ended: the real program under Xvfb, pasted from by xclip, beside a
# minimal clipboard manager of the test's own.
add_executable(clipboardmanager clipboardmanager.cpp)
set_target_properties(clipboardmanager PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
target_link_libraries(clipboardmanager PRIVATE orvane_common PkgConfig::XCB)

orvane_add_test(tst_clipboardend NO_CORE SOURCES tst_clipboardend.cpp LIBS orvane_testsupport)
add_dependencies(tst_clipboardend orvane orvane-clipboard clipboardmanager fakepgp)

# Orvane's programs cannot be read or traced by the user's other processes.
orvane_add_test(tst_nodump NO_CORE SOURCES tst_nodump.cpp)
add_dependencies(tst_nodump orvane orvane-clipboard orvane-pgp)

# Nor can a file in the directory they start in be loaded into them as a library.
orvane_add_test(tst_loadpath NO_CORE SOURCES tst_loadpath.cpp)
add_dependencies(tst_loadpath orvane orvane-clipboard orvane-pgp)

# A clipboard owned by another X client, one that never answers among them.
add_executable(silentowner silentowner.cpp)
set_target_properties(silentowner PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
target_link_libraries(silentowner PRIVATE orvane_common PkgConfig::XCB)
orvane_add_test(tst_clipboardowner LAYER orvane_pgp SOURCES tst_clipboardowner.cpp fakeplatform.h fixture.h xserver.h
                LIBS orvane_testsupport)
add_dependencies(tst_clipboardowner silentowner)
