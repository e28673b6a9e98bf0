// The model's windows, window timers on the manual clock, message queues and message boxes.
#pragma once

#include "platform/window_api.h"

namespace palvex::model {

class ModelWindowing final : public platform::WindowApi {
public:
};

} // namespace palvex::model
