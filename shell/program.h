// Pelmon's entry and the one guard between Qt and every slot.
#pragma once

#include <functional>

namespace pellary {
// Pelmon's entry: builds the application object and runs Main. A start
// without a display that answers ends at once (status 1, kNoDisplayText on standard
// error), unless it is a timed or on-demand update run.
int runPelmon(int argc, char** argv);

inline constexpr const char* kNoDisplayText =
    "pelmon: no display is available (neither DISPLAY nor WAYLAND_DISPLAY names one that answers), so its "
    "windows cannot be shown.\nStart it from a desktop session; only \"pelmon cue_timed\" and \"pelmon "
    "cue_demand\" run without one.\n";

// Delivers one Qt event (and with it every slot it reaches): an error that
// leaves the slot takes the error road (message, log line, exit 1) instead
// of ending the process past the reporter.
bool deliverGuarded(const std::function<bool()>& deliver);
}  // namespace pellary
