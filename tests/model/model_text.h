// The model's locale-aware text services (ASCII case folding).
#pragma once

#include "platform/text_api.h"

namespace palvex::model {

class ModelText final : public platform::TextApi {
public:
};

} // namespace palvex::model
