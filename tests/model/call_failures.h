// Calls of the model made to fail on purpose. A rule names a call (its Win32
// name), the code it fails with, how many calls to let pass first, and how
// many to fail. Not synchronised: the model part that owns it holds its own
// lock around every use.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace palvex::model {

class CallFailures {
public:
    void Arm(const std::string& call, platform::Dword code, int skip = 0, int times = 1);
    void Clear();
    // True (and the code) when this call of `call` is to fail.
    bool ShouldFail(const std::string& call, platform::Dword* code);

private:
    struct Rule {
        std::string call;
        platform::Dword code;
        int skip;
        int times;
    };
    std::vector<Rule> rules_;
};

} // namespace palvex::model
