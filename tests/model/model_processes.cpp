#include "model/model_processes.h"

namespace palvex::model {} // namespace palvex::model
