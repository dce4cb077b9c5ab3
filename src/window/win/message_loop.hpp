#pragma once

#include "base/error.hpp"
#include "webhost/ui_loop.hpp"

// The UI thread's loop on Windows: the thread's message loop, with the
// dispatched functions delivered as WM_APP.
namespace window::win {

// On the UI thread, before any function is dispatched. WM_APP goes to a
// message-only window of the loop's own rather than to the thread: a thread
// message is lost while a modal loop runs (the icon's menu, a message box,
// the user dragging the window), a window message is not.
base::Result<std::unique_ptr<webhost::UiLoop>> messageLoop();

}  // namespace window::win
