// The update's steps for a person at the console: one line on standard error,
// rewritten in place (carriage return, padded over the longer text before),
// ended by a line end when the update is done or has failed, so that the
// document that follows starts on a line of its own. Only used when standard
// error is an interactive console; scripts and installers never see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "StagingProgress.h"

class ConsoleProgress : public StagingProgress {
  public:
    explicit ConsoleProgress(std::ostream& console) : console_(console) {}

    void report(Step step, unsigned batch, unsigned batches, std::uint64_t bytesDone,
                std::uint64_t bytesTotal) override;

    // The text shown for a step.
    static std::string text(Step step, unsigned batch, unsigned batches, std::uint64_t bytesDone,
                            std::uint64_t bytesTotal);

  private:
    void show(const std::string& line, bool last);

    std::ostream& console_;
    std::size_t shownWidth_ = 0;  // of the line now on the console
    bool finished_ = false;       // done or failed was shown
};
