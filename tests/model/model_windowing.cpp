#include "model/model_windowing.h"

namespace palvex::model {} // namespace palvex::model
