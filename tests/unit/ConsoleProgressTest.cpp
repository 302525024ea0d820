// The update's progress line on an interactive console: rewritten in place,
// padded over a longer text before, ended once when the update ends.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ConsoleProgress.h"

namespace {

using Step = StagingProgress::Step;

TEST(ConsoleProgress, OneLineRewrittenInPlaceAndEndedOnce) {
    std::ostringstream console;
    ConsoleProgress progress(console);
    progress.report(Step::kSession, 0, 0, 0, 0);
    progress.report(Step::kDropBox, 0, 0, 0, 0);
    progress.report(Step::kCopying, 1, 2, 512, 2048);
    progress.report(Step::kSecureCopy, 1, 2, 512, 2048);
    progress.report(Step::kCopying, 2, 2, 2048, 2048);
    progress.report(Step::kVerification, 2, 2, 2048, 2048);
    progress.report(Step::kDone, 2, 2, 2048, 2048);
    // The driver says how the update ended as well: shown once.
    progress.report(Step::kDone, 0, 0, 0, 0);

    const std::string session = "Update: storage session open";
    const std::string dropBox = "Update: creating the drop box";
    const std::string first = "Update: copying batch 1 of 2, 512 of 2048 bytes";
    const std::string secure = "Update: secure copy on the controller";
    const std::string second = "Update: copying batch 2 of 2, 2048 of 2048 bytes";
    const std::string verify = "Update: verifying the copy";
    const std::string done = "Update: staged, applied at the next reboot";
    auto pad = [](const std::string& text, size_t width) {
        return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    EXPECT_EQ(console.str(), "\r" + session + "\r" + dropBox + "\r" + first + "\r" +
                                 pad(secure, first.size()) + "\r" + second + "\r" +
                                 pad(verify, second.size()) + "\r" + pad(done, verify.size()) +
                                 "\n");
}

TEST(ConsoleProgress, FailureEndsTheLineAndLaterStepsAreNotShown) {
    std::ostringstream console;
    ConsoleProgress progress(console);
    progress.report(Step::kSession, 0, 0, 0, 0);
    progress.report(Step::kFailed, 0, 0, 0, 0);
    progress.report(Step::kDone, 0, 0, 0, 0);
    progress.report(Step::kVerification, 0, 0, 0, 0);
    EXPECT_EQ(console.str(), "\rUpdate: storage session open\rUpdate: failed, see the document\n");
}

}  // namespace
