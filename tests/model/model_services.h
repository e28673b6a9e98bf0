// The model's service control manager.
#pragma once

#include "platform/service_api.h"

namespace palvex::model {

class ModelServices final : public platform::ServiceApi {
public:
};

} // namespace palvex::model
