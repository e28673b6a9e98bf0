// The model's files and folders.
#pragma once

#include "platform/file_api.h"

namespace palvex::model {

class ModelFiles final : public platform::FileApi {
public:
};

} // namespace palvex::model
