// A storage context of a test's own (StorageContext.h), installed while it
// lives: the storage library starts as in a new process, whatever ran before
// in this one, and the context installed before comes back at the end.
#pragma once

#include <memory>

#include "StorageContext.h"

class FreshStorageContext {
  public:
    FreshStorageContext()
        : context_(std::make_unique<StorageContext>()),
          previous_(installStorageContext(context_.get())) {}
    ~FreshStorageContext() { installStorageContext(previous_); }
    FreshStorageContext(const FreshStorageContext&) = delete;
    FreshStorageContext& operator=(const FreshStorageContext&) = delete;

    // A new context in place of this one, as the next process has it: what
    // this one held (an open log included) is gone.
    void renew() {
        auto next = std::make_unique<StorageContext>();
        installStorageContext(next.get());
        context_ = std::move(next);
    }

  private:
    std::unique_ptr<StorageContext> context_;
    StorageContext* previous_;
};
