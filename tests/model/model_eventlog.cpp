#include "model/model_eventlog.h"

namespace palvex::model {} // namespace palvex::model
