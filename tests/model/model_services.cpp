#include "model/model_services.h"

namespace palvex::model {} // namespace palvex::model
