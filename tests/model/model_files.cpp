#include "model/model_files.h"

namespace palvex::model {} // namespace palvex::model
