// The model's event log sink and system message table.
#pragma once

#include "platform/eventlog_api.h"

namespace palvex::model {

class ModelEventLog final : public platform::EventLogApi {
public:
};

} // namespace palvex::model
