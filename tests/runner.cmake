# tests: runner

# console window and child process
orvane_add_test(tst_console LAYER orvane_platform SOURCES tst_console.cpp)
orvane_add_test(tst_terminalscreen LAYER orvane_platform SOURCES tst_terminalscreen.cpp)

# PGP commands, the launcher and RunPgp, with the fake PGP program
add_subdirectory(fakepgp ${CMAKE_CURRENT_BINARY_DIR}/fakepgp-build)
orvane_add_test(tst_command LAYER orvane_pgp SOURCES tst_command.cpp)
orvane_add_test(tst_runner LAYER orvane_pgp SOURCES tst_runner.cpp fakeplatform.h fixture.h LIBS orvane_testsupport)
add_dependencies(tst_runner fakepgp)

# The real program on a private X server, ended by signals and by the loss of its display
orvane_add_test(tst_orderlyend SOURCES tst_orderlyend.cpp programrun.h xserver.h LIBS orvane_testsupport)
add_dependencies(tst_orderlyend orvane fakepgp)
