// The model's registry.
#pragma once

#include "platform/registry_api.h"

namespace palvex::model {

class ModelRegistry final : public platform::RegistryApi {
public:
};

} // namespace palvex::model
