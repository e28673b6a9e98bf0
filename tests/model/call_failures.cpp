/*
 * Keeps armed failure rules in arrival order; each ShouldFail call spends the first matching
 * rule's skips, then its failures, and erases the rule once its count runs out.
 */
#include "model/call_failures.h"

namespace palvex::model {

void CallFailures::Arm(const std::string& call, platform::Dword code, int skip, int times) {
    rules_.push_back(Rule{call, code, skip, times});
}

void CallFailures::Clear() {
    rules_.clear();
}

// Only the first rule naming the call counts. Example skip 1, times 2: pass, fail, fail, then the
// rule is gone; times 0 still fails once.
bool CallFailures::ShouldFail(const std::string& call, platform::Dword* code) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->call != call) {
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        *code = it->code;
        if (--it->times <= 0) {
            rules_.erase(it);
        }
        return true;
    }
    return false;
}

} // namespace palvex::model
