#!/usr/bin/env bash
# Kills a run of every calendar target at every call that changes a file, over
# a larger pass than the test suite's (the demo's biggest categories, about 190
# entries), retries each and checks that target and profile converge. Prints
# one line per target: calls, kill points tried, converged.
#   bash scripts/crash_campaign.sh [--power | --moved] [Outlook Palm Series3 Series5 Organizer Notes DayTimer installer]
# ("installer": almoner-install --demo killed at each of its calls, its Hushbank runs included.)
# --power: a power cut at every call instead of a kill, under both models of
# what the disk keeps (only synced data; names only with their folder synced,
# or every name with unsynced data lost), the pass of the test suite's size.
# --moved: the returning run that takes away the category that wrote an event
# of two categories, ended at every call by a kill and by a cut under both models.
# Each target's first run is followed by its returning pass (three categories
# out, one in) and its update pass (events changed, cancelled, postponed; on
# Outlook one entry changed by another program first), ended the same way at
# every call; PELLARY_CRASH_PASSES="first" (or "returning update") picks them.
set -euo pipefail
cd "$(dirname "$0")/.."
power=0
moved=0
if [ "${1:-}" = "--power" ]; then
  power=1
  shift
elif [ "${1:-}" = "--moved" ]; then
  moved=1
  shift
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j "$(nproc)" --target test_system crash_shim almoner-install
export QT_QPA_PLATFORM=offscreen
export PELLARY_CRASH_POINTS="${PELLARY_CRASH_POINTS:-all}"
export PELLARY_POWER_POINTS="${PELLARY_POWER_POINTS:-all}"
if [ $power = 0 ] && [ $moved = 0 ]; then
  export PELLARY_CRASH_CATEGORIES="${PELLARY_CRASH_CATEGORIES:-Premier Division fixtures;Grands Prix;Arena tours;Japan;Diamond meetings;France;Italy;Ireland;United States;Brazil}"
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(Outlook Palm Series3 Series5 Organizer Notes DayTimer)
passes=(${PELLARY_CRASH_PASSES:-first returning update})
[ $moved = 0 ] || passes=(first)
status=0
report='^(crash|installer|power cut|moved event) campaign|^installer power|^(returning|update) pass campaign'
for t in "${targets[@]}"; do
  for pass in "${passes[@]}"; do
    [ "$pass" = first ] || [ "$t" != installer ] || continue
    log=$(mktemp)
    if [ "$pass" != first ]; then
      test=AReturningPassEndedAnywhereConverges
      [ "$pass" = returning ] || test=AnUpdatePassEndedAnywhereConverges
      # Every call killed, or cut under both models: not both at once.
      if [ $power = 1 ]; then other=PELLARY_CRASH_POINTS; else other=PELLARY_POWER_POINTS; fi
      if env -u "$other" build/bin/test_system --gtest_filter="EveryTarget/CalendarTargets.$test/$t" >"$log" 2>&1; then
        grep -E "$report" "$log" || true
        rm -f "$log"
      else
        status=1
        grep -E "$report" "$log" || true
        grep -E '(kill|power cut)[^:]* before call' "$log" | sed 's/: .*//' | sort -u | head -20
        echo "$t $pass: FAILED (log: $log)"
      fi
      continue
    fi
    filter="EveryTarget/CalendarTargets.ARunEndedAtAnyCallConvergesOnTheRetry/$t"
    [ "$t" != installer ] || filter="InstallerCampaign.AnInstallationKilledAtAnyCallFinishesOnTheNextRun"
    if [ $power = 1 ]; then
      filter="EveryTarget/CalendarTargets.APowerCutAtAnyCallLosesNoEntry/$t"
      [ "$t" != installer ] || filter="InstallerCampaign.APowerCutAtAnyCallLeavesAnInstallationTheNextRunFinishes"
    fi
    if build/bin/test_system --gtest_filter="$filter" >"$log" 2>&1; then
      grep -E "$report" "$log" || true
    else
      status=1
      grep -E "$report" "$log" || true
      grep -E '(kill(ed)?|power cut) before call' "$log" | sort -u | head -20
      echo "$t: FAILED (log: $log)"
      continue
    fi
    rm -f "$log"
  done
done
exit $status
