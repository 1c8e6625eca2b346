# tests: runner

# console window and child process
orvane_add_test(tst_console SOURCES tst_console.cpp)
