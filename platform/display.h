// Whether the display a window would go to answers. A DISPLAY or
// WAYLAND_DISPLAY that is set says nothing by itself: crontabs and ssh
// sessions often carry one no server answers, and Qt ends the process
// (status 134) when its platform cannot connect. So the programs ask first.
#pragma once

namespace pellary::platform {

// True when the platform Qt would use can show windows: QT_QPA_PLATFORM
// names one that needs no display server (offscreen, minimal, vnc, ...), or
// DISPLAY's X server accepts this user's connection, or WAYLAND_DISPLAY's
// compositor takes a connection on its socket.
bool displayAnswers();

}  // namespace pellary::platform
