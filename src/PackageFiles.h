// The files of the package folder that the package ships or a run itself
// reads and writes there. The run relies on each as it finds or leaves it,
// so neither the document (-o) nor the wrapper manifest "[id].xml" may be
// written over one. Names are compared as Windows compares them: whole
// paths, resolved against the package folder, in any case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether two names are one as Windows compares them: in any case.
bool sameName(std::string_view a, std::string_view b);

// `path` made whole as Windows makes a path: "/" read as "\", relative to
// `currentFolder` (a drive-relative "C:x" and a rooted "\x" too), "." and
// ".." taken out, trailing dots and spaces of each name dropped, and an
// alternate stream ("name:stream", "name::$DATA") read as its file. Empty for
// a device or volume path ("\\.\", "\\?\").
std::string wholeWindowsPath(const std::string& path, const std::string& currentFolder);

// `path` below `folder` (both whole), as a relative path, or empty when it is
// not below it. Compared in any case.
std::string pathBelow(const std::string& path, const std::string& folder);

// The package's name for the file or folder `relative` (a path relative to
// the package folder) when it is one of the package's or the run's own:
// "package.xml", "ErrorCodes.xml", "korainst.bat", the task record
// "ssibinput.xml", the logs "CPLDRIX.log", "VOSK_DBG.log" and their marker
// "voskdebuglog", and everything in "payload" and "kora" (the folders
// themselves are no files: nothing is written over them). Empty otherwise.
std::string packageFileAt(const std::string& relative);

// Where -o sends the document, as the package folder sees it: every path it
// may be known by (as given, and, where the system can tell, through links
// and short names), relative to the package folder.
class OutputDestination {
  public:
    OutputDestination() = default;
    // `name` as given with -o; the package folder is the current directory.
    explicit OutputDestination(const std::string& name);

    // The package file it would write over (packageFileAt), or empty.
    std::string packageFile() const;
    // Whether it is the file `relative` of the package folder.
    bool isInPackage(const std::string& relative) const;

  private:
    std::vector<std::string> inPackage_;  // relative paths below the package folder
};
