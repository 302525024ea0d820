#include "ConsoleProgress.h"

std::string ConsoleProgress::text(Step step, unsigned batch, unsigned batches,
                                  std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    switch (step) {
        case Step::kSession:
            return "Update: storage session open";
        case Step::kDropBox:
            return "Update: creating the drop box";
        case Step::kCopying:
            return "Update: copying batch " + std::to_string(batch) + " of " +
                   std::to_string(batches) + ", " + std::to_string(bytesDone) + " of " +
                   std::to_string(bytesTotal) + " bytes";
        case Step::kSecureCopy:
            return "Update: secure copy on the controller";
        case Step::kVerification:
            return "Update: verifying the copy";
        case Step::kArming:
            return "Update: arming it for the next reboot";
        case Step::kDone:
            return "Update: staged, applied at the next reboot";
        case Step::kFailed:
            return "Update: failed, see the document";
    }
    return std::string();
}

void ConsoleProgress::report(Step step, unsigned batch, unsigned batches, std::uint64_t bytesDone,
                             std::uint64_t bytesTotal) {
    // The storage session and the driver may both say how the update ended;
    // the line shows it once. A new session starts a new line.
    if (step == Step::kSession) {
        finished_ = false;
    } else if (finished_) {
        return;
    }
    const bool last = step == Step::kDone || step == Step::kFailed;
    show(text(step, batch, batches, bytesDone, bytesTotal), last);
    finished_ = last;
}

void ConsoleProgress::show(const std::string& line, bool last) {
    std::string padded = line;
    if (padded.size() < shownWidth_) {
        padded.append(shownWidth_ - padded.size(), ' ');
    }
    console_ << '\r' << padded;
    if (last) {
        console_ << '\n';
        shownWidth_ = 0;
    } else {
        shownWidth_ = line.size();
    }
    console_.flush();
}
