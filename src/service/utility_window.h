// Hidden utility windows: never shown, they exist only to receive messages
// (timer messages above all) and bring each one to a method of the object
// that owns the window, on the thread that created it.
//
// CreateUtilityWindow returns 0 when the window class cannot be registered or
// the window cannot be made (the thread's last-error code says why), or when
// the method cannot be bound (the window is then destroyed again).
// DestroyUtilityWindow never fails.
#pragma once

#include "platform/platform.h"

namespace palvex::service {

// The class every utility window belongs to.
constexpr char kUtilityWindowClass[] = "TPUtilWindow";

// `method` may be empty: the window then keeps the default procedure.
platform::WindowHandle CreateUtilityWindow(platform::WindowApi& windows,
                                           platform::WindowMethod method);
void DestroyUtilityWindow(platform::WindowApi& windows, platform::WindowHandle window);

} // namespace palvex::service
