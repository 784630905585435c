// Where the wizard's windows appear: centred over another window by their outer frames, the window
// manager's title bar and borders included.
#pragma once

class QWidget;

// From now on, each time `window` (a top-level window) is shown it is centred over `over` (the
// screen's work area when `over` is null or hidden): the centre of its outer frame is put on the
// centre of the outer frame of `over`. An X11 window manager reports the size of a frame only once it
// has framed the window, after it is mapped; until then the frame counts as nothing, and when the
// size arrives the window is centred again. After that the window stays wherever it is moved.
void CentreOverWhenShown(QWidget* window, QWidget* over);
