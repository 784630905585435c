// How a window appears in the desktop's task list (the window manager's list of running programs).
#pragma once

class QWidget;

// Keeps a top-level window out of the task list: on X11 the window gets the state
// _NET_WM_STATE_SKIP_TASKBAR, which Qt keeps when it adds its own states at mapping. To be called
// while the window is not yet mapped (from its first show event at the latest); on other platforms
// it does nothing.
void LeaveOutOfTaskList(QWidget* window);
