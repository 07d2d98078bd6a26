/*
 * Probes whether a display server would accept this process, so Qt is started only when it can
 * connect. QT_QPA_PLATFORM picks which probe runs; with no platform named, an X connection through
 * xcb is tried first, then a connect on the Wayland compositor's Unix socket. Each probe opens a
 * real connection and closes it again.
 */
#include "platform/display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace pellary::platform {

namespace {

std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The X server named by DISPLAY accepts the connection, authority included.
bool xServerAnswers() {
  if (variable("DISPLAY").empty()) return false;
  // With null arguments xcb reads DISPLAY and the default authority itself; a failed connect still
  // returns an object that must be disconnected.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool answers = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return answers;
}

// The compositor's socket: WAYLAND_DISPLAY itself when absolute, else in the
// user's runtime folder.
bool waylandAnswers() {
  const std::string name = variable("WAYLAND_DISPLAY");
  if (name.empty()) return false;
  std::string path = name;
  if (name[0] != '/') {
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + name;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating null, so a path of its full length or longer is
  // refused rather than cut short.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool answers = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return answers;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool displayAnswers() {
  const std::string qpa = variable("QT_QPA_PLATFORM");
  if (startsWith(qpa, "xcb")) return xServerAnswers();
  if (startsWith(qpa, "wayland")) return waylandAnswers();
  // Any other named platform, such as offscreen, is taken to need no server.
  if (!qpa.empty()) return true;
  return xServerAnswers() || waylandAnswers();
}

}  // namespace pellary::platform
