#!/usr/bin/env bash
# Installs what is needed, builds, creates the demo program folder when it is
# missing, and starts Pelmon on it. Arguments go to Pelmon (e.g. cue_setting).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/build.sh

export PELLARY_HOME="${PELLARY_HOME:-$root/build/demo/program}"
export PELLARY_SETTINGS="${PELLARY_SETTINGS:-$root/build/demo/settings}"
export PELLARY_STANDINS="${PELLARY_STANDINS:-$root/build/demo/standins}"
# The timed update's systemd units, written by Finish on "Stay up to date!",
# stay with the demo too, out of the user's own ~/.config/systemd/user.
export PELLARY_SYSTEMD_USER_DIR="${PELLARY_SYSTEMD_USER_DIR:-$root/build/demo/systemd}"
# So does the launcher the installation puts in the applications menu (it
# stands for ~/.local/share: applications/ and icons/ below it).
export PELLARY_LAUNCHER_DATA_HOME="${PELLARY_LAUNCHER_DATA_HOME:-$root/build/demo/launcher}"
# And the launcher it puts on the desktop, out of the user's own desktop folder.
export PELLARY_DESKTOP_DIR="${PELLARY_DESKTOP_DIR:-$root/build/demo/desktop}"

support='HKEY_CURRENT_USER\Software\Brackwater\Pellary Almoner\Support'
if ! build/bin/almoner-reg query "$support" Name >/dev/null 2>&1 || [ ! -d "$PELLARY_HOME" ]; then
  build/bin/almoner-install --demo
fi

# The wizard needs someone to see it; only the silent update runs go on
# without a display. Pelmon itself also refuses a display no server answers.
run_mode="$(printf '%s' "$*" | tr '[:upper:]' '[:lower:]')"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ] &&
  [ "$run_mode" != cue_timed ] && [ "$run_mode" != cue_demand ]; then
  cat >&2 <<'MSG'
No display is available, so Pelmon's wizard cannot be shown.
Run this command again from a desktop session. Without a display only the
silent update runs work: bash scripts/run.sh cue_timed (or cue_demand).
MSG
  exit 1
fi

echo "Program folder: $PELLARY_HOME"
echo "Settings:       $PELLARY_SETTINGS"
echo "Timer units:    $PELLARY_SYSTEMD_USER_DIR (not enabled from here)"
echo "Desktop:        $PELLARY_DESKTOP_DIR (the launcher's stand-in desktop)"
exec build/bin/pelmon "$@"
