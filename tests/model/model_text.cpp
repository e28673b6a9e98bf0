#include "model/model_text.h"

namespace palvex::model {} // namespace palvex::model
