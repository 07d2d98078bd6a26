#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Each step
# prints its wall-clock time, the CPU time it used and the load average; a
# table of all steps ends the run.
#
# The suite spends most of its time waiting on the programs and servers it
# starts, so clang-tidy and the sanitizer build run beside it, at a lower
# priority, and the run waits for them where their results are needed.
#   PELLARY_CI_SERIAL=1   every step one after the other (to time them alone)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
ticks="$(getconf CLK_TCK)"
summary=()
logs="$(mktemp -d)"
background=()
cleanup() {
  local pid
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT

# CPU seconds (in ticks) of the processes this shell has waited for.
cpu_now() {
  local f
  read -ra f <"/proc/$BASHPID/stat"
  cpu=$((f[15] + f[16]))
}

# step NAME COMMAND...: runs COMMAND and prints its times and the load.
step() {
  local name="$1"
  shift
  local start=$SECONDS cpu status=0 line
  cpu_now
  local cpu0=$cpu
  echo "== $name"
  "$@" || status=$?
  cpu_now
  line="$(printf '%-14s %5d s wall %7d s CPU   load %s' "$name" $((SECONDS - start)) $(((cpu - cpu0) / ticks)) \
    "$(cut -d' ' -f1-3 /proc/loadavg)")"
  echo "== $line$([ "$status" -eq 0 ] || echo "   FAILED (exit $status)")"
  echo "$line" >"$logs/$name.time"
  summary+=("$line")
  return "$status"
}

# later NAME NICENESS COMMAND...: the step in the background, its output kept
# until `collect NAME` prints it in its place.
later() {
  local name="$1" niceness="$2"
  shift 2
  if [ -n "${PELLARY_CI_SERIAL:-}" ]; then
    step "$name" "$@"
    return
  fi
  echo "== $name (in the background)"
  setsid nice -n "$niceness" bash -c 'summary=(); step "$@"' step "$name" "$@" >"$logs/$name.log" 2>&1 &
  background+=($!)
  eval "pid_${name//-/_}=$!"
}

collect() {
  local name="$1" status=0 pid
  [ -z "${PELLARY_CI_SERIAL:-}" ] || return 0
  pid="pid_${name//-/_}"
  wait "${!pid}" || status=$?
  cat "$logs/$name.log"
  summary+=("$(cat "$logs/$name.time")$([ "$status" -eq 0 ] || echo "   FAILED")")
  return "$status"
}

# Every skipped test of a finished ctest run with the reason it gave; a skip
# without a reason fails the run.
skipped() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; out = 0; grab = 0; skip = 0; reason = ""; next }
    /^Output:$/ { out = 1; next }
    !out { next }
    /^<end of output>$/ {
      out = 0
      if (!skip) next
      if (reason == "") { printf "skipped without a reason: %s\n", name; bad = 1 }
      else printf "skipped: %s: %s\n", name, reason
      next
    }
    /^\[  SKIPPED \] .*\([0-9]+ ms\)$/ { skip = 1; grab = 0; next }
    /: Skipped$/ { grab = 1; next }
    grab && $0 != "" { reason = reason (reason == "" ? "" : " ") $0 }
    END { exit bad }
  ' "$1/Testing/Temporary/LastTest.log"
}

run_tests() {
  local dir="$1" timeout="$2"
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout "$timeout" || status=$?
  skipped "$dir" || status=1
  return "$status"
}

build_asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLARY_SANITIZE=ON \
    -DPELLARY_BUILD_BENCH=OFF -DPELLARY_WERROR=ON >/dev/null
  cmake --build build-asan -j "$jobs"
}

same_names() {
  # Two builds of one commit list the same test names (no printed values in them).
  if ! diff <(ctest --test-dir build -N | grep -E '^ *Test +#') \
    <(ctest --test-dir build-asan -N | grep -E '^ *Test +#'); then
    echo "test names differ between build/ and build-asan/" >&2
    return 1
  fi
}

asan_tests() {
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" run_tests build-asan 600
}

# The background steps' shells use these.
export jobs ticks logs
export -f cpu_now step run_tests skipped build_asan

total_start=$SECONDS
step build bash scripts/build.sh
# Every tracked source is formatted with .clang-format.
step format bash scripts/format.sh --check
# The suite again under AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-asan/ (the benchmarks left out; the crash campaign's preloaded shim
# cannot run there and skips itself). Its tests wait for it; clang-tidy, which
# nothing waits for, gives way to it and mostly runs while the tests wait.
later build-asan 5 build_asan
# Static analysis of every project source with .clang-tidy.
later tidy 19 bash scripts/tidy.sh build
export QT_QPA_PLATFORM=offscreen
# Short, bounded fuzzing of the file readers.
if [ -f scripts/fuzz.sh ]; then step fuzz bash scripts/fuzz.sh; fi
step tests run_tests build 300
collect build-asan
step names same_names
step tests-asan asan_tests
collect tidy

echo "== times (load average over 1, 5 and 15 minutes at each step's end)"
printf '%s\n' "${summary[@]}"
printf '%-14s %5d s wall   on %s cores\n' total $((SECONDS - total_start)) "$jobs"
