// The package folder: the current directory the package's installer started
// the program in. Every file of the package is found from here.
#pragma once

#include <string>

// The folder as the system reports it, empty when it cannot be read.
std::string packageFolder();

// "<package folder>\<name>", empty when the folder cannot be read. Callers
// keep their own failure handling and log lines.
std::string packageFolderPath(const std::string& name);
