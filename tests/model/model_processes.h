// The model's process table, module and program starts.
#pragma once

#include "platform/process_api.h"

namespace palvex::model {

class ModelProcesses final : public platform::ProcessApi {
public:
};

} // namespace palvex::model
