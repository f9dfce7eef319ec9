#pragma once

#include <windows.h>

namespace murra::win32 {

// A message-only window of the class `class_name` (registered at the first
// call for it), whose messages go to `procedure`: how a part of the backend
// hears of sockets, speech and its own tasks through the message loop.
// Null when the window system refuses.
HWND create_message_window(const wchar_t* class_name, WNDPROC procedure);

}  // namespace murra::win32
