/*
 * Hands out handle values from one atomic counter shared by all threads, stepping by four, and
 * keeps each thread's own last-error code.
 */
#include "model/model_handles.h"

#include <atomic>

namespace palvex::model {
namespace {

std::atomic<platform::Handle> nextHandle{0x1000};
thread_local platform::Dword lastError = 0;

} // namespace

platform::Handle NextModelHandle() { return nextHandle.fetch_add(4); }

platform::Dword LastError() { return lastError; }

void SetLastErrorCode(platform::Dword code) { lastError = code; }

} // namespace palvex::model
