#include "fault_plan.h"

namespace simhost {

void FaultPlan::fail(const std::string& function, unsigned nth, host::Dword error, unsigned times) {
    std::lock_guard lock(mutex_);
    rules_[function].push_back(Rule{nth, times, error});
}

void FaultPlan::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    uses_.clear();
}

host::Dword FaultPlan::take(const char* function) {
    std::lock_guard lock(mutex_);
    unsigned use = ++uses_[function];
    auto it = rules_.find(function);
    if (it == rules_.end()) {
        return 0;
    }
    for (const Rule& rule : it->second) {
        if (use >= rule.first && (rule.times == 0 || use < rule.first + rule.times)) {
            return rule.error;
        }
    }
    return 0;
}

unsigned FaultPlan::uses(const std::string& function) const {
    std::lock_guard lock(mutex_);
    auto it = uses_.find(function);
    return it == uses_.end() ? 0 : it->second;
}

}  // namespace simhost
