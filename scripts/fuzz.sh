#!/usr/bin/env bash
# Builds the fuzz targets of the file readers, the update packet's sections
# splitter, the update server's reply parsers, the settings file, the INI
# reader, the stand-ins' state lines and files, foreign calendar items, the
# CalDAV multistatus reader, table files loaded into a databank and the page
# text helpers with clang (libFuzzer and AddressSanitizer) into
# build/fuzz and runs each for the same short, bounded time; a crash fails
# the script. Skips, successfully, when clang or its fuzzer runtime is missing.
# The targets run side by side, one per core, each its own full time.
#   FUZZ_SECONDS    time per target (default 12)
#   FUZZ_BUILD_DIR  where to build and keep the corpus (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-12}"
jobs="$(nproc)"
out="${FUZZ_BUILD_DIR:-build/fuzz}"

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is not installed; skipping the fuzz run"
  exit 0
fi
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe_dir/p.cpp"
if ! clang++ -fsanitize=fuzzer,address "$probe_dir/p.cpp" -o "$probe_dir/p" >/dev/null 2>&1; then
  echo "fuzz: clang's libFuzzer runtime (libclang-rt-14-dev) is missing; skipping the fuzz run"
  exit 0
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S fuzz -B "$out" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLARY_WERROR=ON >/dev/null
cmake --build "$out" -j "$(nproc)"

run() {
  local target="$1" seeds="$2"
  local corpus="$out/corpus/$target"
  mkdir -p "$corpus" "$out/artifacts"
  echo "fuzz: $target for ${seconds}s"
  # The targets write scratch files; memory-backed storage keeps them fast.
  local scratch="$out/scratch"
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch="$(mktemp -d /dev/shm/pellary-fuzz.XXXXXX)"; fi
  mkdir -p "$scratch"
  # The working corpus grows from run to run; the seeds stay as they are.
  TMPDIR="$scratch" "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 "$corpus" "$seeds" 2>"$out/$target.log" || {
    status=$?
    tail -n 60 "$out/$target.log" >&2
    echo "fuzz: $target failed (exit $status); the input is in $out/artifacts/" >&2
    rm -rf "$scratch"
    return "$status"
  }
  rm -rf "$scratch"
  grep -E '^stat::number_of_executed_units' "$out/$target.log" || true
}

# target seeds, in the order their results are printed.
targets=(
  agenda_reader_fuzz fuzz/corpus/agenda
  table_values_fuzz fuzz/corpus/table_values
  sections_fuzz fuzz/corpus/sections
  reply_parser_fuzz fuzz/corpus/replies
  settings_file_fuzz fuzz/corpus/settings
  ini_reader_fuzz fuzz/corpus/ini
  state_lines_fuzz fuzz/corpus/state_lines
  foreign_ics_fuzz fuzz/corpus/ics
  multistatus_fuzz fuzz/corpus/multistatus
  organizer_file_fuzz fuzz/corpus/organizer_file
  notes_file_fuzz fuzz/corpus/notes_file
  daytimer_file_fuzz fuzz/corpus/daytimer_file
  datebook_file_fuzz fuzz/corpus/datebook_file
  palm_exchange_fuzz fuzz/corpus/palm_exchange
  series5_agenda_fuzz fuzz/corpus/series5_agenda
  table_load_fuzz fuzz/corpus/table_load
  page_text_fuzz fuzz/corpus/page_text
)
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  # One target per core at a time.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  target="${targets[i]}"
  rm -f "$out/$target.status"
  { run "$target" "${targets[i + 1]}" && echo 0 >"$out/$target.status"; } >"$out/$target.out" 2>&1 &
done
wait
failed=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  cat "$out/${targets[i]}.out"
  [ -f "$out/${targets[i]}.status" ] || failed=1
done
exit "$failed"
