#pragma once

#include <termios.h>

// What an interrupted run must undo before it dies: a half-written output file and a terminal with echo off.
namespace cleanup {

void installSignalHandlers();
void setTemporaryFile(const char* path);
void clearTemporaryFile();
void setEchoRestore(int fd, const termios& saved);
void clearEchoRestore();

} // namespace cleanup
