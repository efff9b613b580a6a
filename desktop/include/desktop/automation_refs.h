// The platform objects the desktop records hold: window handles and shared
// references to UI Automation objects (a copy shares the object; the last
// copy releases it).
#pragma once

#include "platform/uia.h"
#include "platform/window.h"

namespace desktop {

using WindowHandle = platform::WindowHandle;  // 0 is no window
using UiaAutomationRef = platform::UiaAutomation;
using UiaElementRef = platform::UiaElement;

}  // namespace desktop
