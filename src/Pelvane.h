// The CPLD component driver: owns the record and the document writer for one
// run and answers -i (inventory) and -u (update) with a result document.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ComponentInfo.h"
#include "FileEntry.h"
#include "PackageFiles.h"
#include "StagingProgress.h"
#include "XmlWriter.h"

class CDebugLogger;
class secureKavel;

class Pelvane {
  public:
    // `ownsHost`: this run holds the run lock and may change the host. A
    // driver without it opens no storage session and installs nothing: its
    // update reports 63 and its inventory 15.
    explicit Pelvane(bool ownsHost = true);
    ~Pelvane();
    Pelvane(const Pelvane&) = delete;
    Pelvane& operator=(const Pelvane&) = delete;

    std::string inventory();
    std::string update();

    // Reads the component identifier from `fileName` in the current
    // directory: 0, or 58 when the file is unusable.
    [[nodiscard]] int getCompInfoFromFile(const std::string& fileName);
    // Asks the controller for the installed CPLD version through the access
    // library: 0, or 15 when it cannot be had.
    [[nodiscard]] int getCPLDVersion();
    // The text of "ErrorCodes.xml" for `code`, or a fixed text saying why
    // there is none.
    std::string getErrorMessage(int code);
    // Stages the package's CPLD image on the controller: 0, or the code of
    // the step that failed.
    [[nodiscard]] int updateFirmware();
    // The staging instructions for the image in `payloadFolder` (a folder of
    // the current directory) below `partitionFolder` on the controller, and
    // the wrapper manifest and task record they stage, written into the
    // current directory: 0, or 24 when they cannot be made.
    [[nodiscard]] int mkFileList(const std::string& payloadFolder, std::vector<FileEntry>& list,
                                 const std::string& partitionFolder);

    const ComponentInfo& componentInfo() const { return record; }
    // Where -o writes the document at the end of the run: the wrapper
    // manifest may not be written there.
    void setDocumentDestination(const OutputDestination& destination) {
        documentDestination = destination;
    }

  private:
    // Writes `text` and a line end to the file `path`; false (logged) when
    // the file cannot be written.
    [[nodiscard]] bool writeManifest(const std::string& path, const std::string& text);
    // Shows `step` of the update where there is a console to show it on.
    void reportProgress(StagingProgress::Step step);

    bool ownsHost;  // this run may change the host (RunLock)
    bool ready;     // the storage session is usable for an update
    // The update's steps on an interactive console, null otherwise; the
    // session reports to it, so it outlives the session.
    std::unique_ptr<StagingProgress> progress;
    std::unique_ptr<secureKavel> session;
    XmlWriter writer;
    ComponentInfo record;
    OutputDestination documentDestination;  // none without -o
    CDebugLogger* logger;
};
