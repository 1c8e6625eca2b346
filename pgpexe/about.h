#pragma once

// Answers a command line of exactly "--help" or "--version" on standard output; false for any other.
bool answerAbout(int argc, char** argv);

// After a command line that cannot be read: the usage in short, on standard error.
void printShortUsage(const char* program);
