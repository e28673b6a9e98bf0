#include "model/model_registry.h"

namespace palvex::model {} // namespace palvex::model
