// Progress of an update for a person watching the console. The storage
// session reports its steps here; the front end decides whether and how to
// show them. Nothing here reaches the documents or the logs.
#pragma once

#include <cstdint>

class StagingProgress {
  public:
    enum class Step {
        kSession,       // opening the storage session
        kDropBox,       // creating the drop box
        kCopying,       // copying one batch into the drop box
        kSecureCopy,    // the controller applies the batch
        kVerification,  // reading the result back
        kDone,
        kFailed,
        kArming,  // after kVerification: the final batch, what the next reboot runs
    };

    virtual ~StagingProgress() = default;

    // `batch` counts from 1 of `batches`; the byte counts cover the whole
    // staging list (bytes of host files copied so far, and in all).
    virtual void report(Step step, unsigned batch, unsigned batches, std::uint64_t bytesDone,
                        std::uint64_t bytesTotal) = 0;
};
