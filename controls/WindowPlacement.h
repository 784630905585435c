// Where the program's windows appear: centred over another window or on a screen by their outer
// frames, the window manager's title bar and borders included.
#pragma once

class QScreen;
class QWidget;

// From now on, each time `window` (a top-level window) is shown it is centred over `over` (the
// screen's work area when `over` is null or hidden): the centre of its outer frame is put on the
// centre of the outer frame of `over`. An X11 window manager frames a window only once it is mapped;
// before that the window manager is asked what frame it will add. When it cannot tell, or tells a
// frame other than the one it then adds, the window is centred again once it is framed. After that
// the window stays wherever it is moved.
void CentreOverWhenShown(QWidget* window, QWidget* over);

// The same for a window centred on a whole screen, `screen` (the screen the window is on when it is
// null or goes away): the centre of its outer frame is put on the screen's centre, but the frame's
// top-left corner never goes left of or above the screen's. The message dialog appears this way.
void CentreOnScreenWhenShown(QWidget* window, QScreen* screen);
