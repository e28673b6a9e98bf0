// The model's random generator: bytes that a test chooses, so that it can make
// a "random" name fall on one it planted, and after those a fixed sequence in
// which no two calls give the same bytes. A knob makes the call fail.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "model/call_failures.h"
#include "platform/random_api.h"

namespace palvex::model {

class ModelRandom final : public platform::RandomApi {
public:
    bool SystemFunction036(void* buffer, platform::Dword length) override;

    // The next calls hand out these bytes, in order, before the fixed sequence.
    void Script(const std::vector<std::uint8_t>& bytes);
    // Makes the call fail (CallFailures::Arm; the code is not reported).
    void FailCall(int skip = 0, int times = 1);
    int CallCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::uint8_t> scripted_;
    std::uint32_t state_ = 0x9E3779B9u;
    CallFailures failures_;
    int calls_ = 0;
};

} // namespace palvex::model
