/*
 * Serves the model's random bytes under one mutex. Each call is counted, then checked against the
 * failure knob, and only then fills the buffer. The fill takes bytes queued by Script first and,
 * once those run out, takes them from a xorshift32 state that carries over from call to call.
 */
#include "model/model_random.h"

namespace palvex::model {

bool ModelRandom::SystemFunction036(void* buffer, platform::Dword length) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    platform::Dword code = 0;
    // An armed failure returns false before any byte is written, so no scripted byte is used up.
    if (failures_.ShouldFail("SystemFunction036", &code)) {
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (platform::Dword i = 0; i < length; ++i) {
        if (!scripted_.empty()) {
            out[i] = scripted_.front();
            scripted_.pop_front();
            continue;
        }
        // xorshift32: a fixed sequence with a long period, never repeating soon.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // Only the low byte of the 32-bit state goes out, and the state advances once per byte.
        out[i] = static_cast<std::uint8_t>(state_);
    }
    return true;
}

void ModelRandom::Script(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.insert(scripted_.end(), bytes.begin(), bytes.end());
}

void ModelRandom::FailCall(int skip, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.Arm("SystemFunction036", 0, skip, times);
}

int ModelRandom::CallCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

} // namespace palvex::model
