// The program's entry point: command line, debug log, driver, result document.
#pragma once

// Runs the program; returns the process exit status (-1 no arguments,
// -2 output file not writable, 0 otherwise).
[[nodiscard]] int CPLDMain(int argc, const char* const* argv);

// Writes the usage text and the empty line after it to standard output.
void printUsage();
