// The model's GetLastError / SetLastError: one code per thread.
#pragma once

#include "model/model_handles.h"
#include "platform/error_api.h"

namespace palvex::model {

class ModelErrors final : public platform::ErrorApi {
public:
    platform::Dword GetLastError() override { return LastError(); }
    void SetLastError(platform::Dword code) override { SetLastErrorCode(code); }
};

} // namespace palvex::model
