// The program's entry point: command line, debug log, driver, result document.
#pragma once

// Runs the program; returns the process exit status (-1 no arguments,
// -2 the document could not be written in full, to the -o file or to
// standard output; 0 otherwise).
[[nodiscard]] int CPLDMain(int argc, const char* const* argv);

// Writes the usage text and the empty line after it to standard output.
void printUsage();
