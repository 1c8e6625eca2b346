# tests: runner

# console window and child process
orvane_add_test(tst_console SOURCES tst_console.cpp)

# PGP commands, the launcher and RunPgp, with the fake PGP program
add_subdirectory(fakepgp ${CMAKE_CURRENT_BINARY_DIR}/fakepgp-build)
orvane_add_test(tst_command SOURCES tst_command.cpp)
orvane_add_test(tst_runner SOURCES tst_runner.cpp fakeplatform.h LIBS orvane_testsupport)
add_dependencies(tst_runner fakepgp)
