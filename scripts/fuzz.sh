#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan and UBSan), makes their seed corpora from the built
# bootstrap, replays the kept regression inputs, then runs every target for a while in parallel and
# prints what each did.
#   scripts/fuzz.sh [--time SECONDS] [--jobs N] [TARGET...]
# --time: seconds per target (default 20); --jobs: targets run at once (default: all, at most 8).
# BUILD_DIR picks the build tree (default: build); the fuzz tree is $BUILD_DIR/fuzz, the bootstrap
# image $BUILD_DIR/win/stubs/exestub/exestub.exe (FUZZ_IMAGE overrides; scripts/build.sh makes it).
# Each target's corpus grows in $BUILD_DIR/fuzz/corpus/TARGET; inputs that crash land in
# $BUILD_DIR/fuzz/findings/TARGET/, and the script then exits 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
fuzz="$build/fuzz"
seconds=20
jobs=8
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

image=${FUZZ_IMAGE:-$build/win/stubs/exestub/exestub.exe}
[ -f "$image" ] || { echo "fuzz.sh: no bootstrap image at $image (run scripts/build.sh)" >&2; exit 2; }

# exestub-tool carries the bare bootstrap; the release build's is reused when there is one.
bare="$build/native/bare/stubs/exestub/exestub_bare.exe"
[ -f "$bare" ] || bare=""
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEXESTUB_FUZZ=ON -DEXESTUB_SANITIZE=ON -DEXESTUB_NATIVE_TESTS=OFF -DEXESTUB_BARE_BOOTSTRAP="$bare" \
  -DEXESTUB_FUZZ_IMAGE="$image" >/dev/null
cmake --build "$fuzz" -j "${JOBS:-8}"
# The regression inputs and every seed, once through each fuzz binary.
ctest --test-dir "$fuzz" --output-on-failure -j "${JOBS:-8}" -R '^fuzz\.'

if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets < <(sed -n 's/^EXESTUB_FUZZ_TARGETS:INTERNAL=//p' "$fuzz/CMakeCache.txt" | tr ';' ' ')
fi

dictionary() {
  case "$1" in
    command_tail_fuzz|payload_record_fuzz|payload_container_fuzz|zstd_frame_fuzz) echo "$root/tests/fuzz/dict/$1.dict" ;;
    *) echo "$root/tests/fuzz/dict/image.dict" ;;
  esac
}

run_target() {
  local target=$1
  local corpus="$fuzz/corpus/$target" findings="$fuzz/findings/$target"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  # The first folder collects new inputs; the seeds are read only.
  "$fuzz/tests/fuzz/$target" "$corpus" "$fuzz/fuzz-corpus/$target" \
    -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -dict="$(dictionary "$target")" -artifact_prefix="$findings/" \
    >"$fuzz/logs/$target.log" 2>&1 || true
}

mkdir -p "$fuzz/logs"
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
printf '%-22s %14s %10s %8s %9s\n' target executions exec/s corpus findings
for target in "${targets[@]}"; do
  log="$fuzz/logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  units=$(find "$fuzz/corpus/$target" -type f | wc -l)
  found=$(find "$fuzz/findings/$target" -type f | wc -l)
  printf '%-22s %14s %10s %8s %9s\n' "$target" "${runs:-?}" "${rate:-?}" "$units" "$found"
  if [ "$found" -gt 0 ] || [ -z "$runs" ]; then
    status=1
    find "$fuzz/findings/$target" -type f -printf '  finding: %p\n'
    echo "  log: $log"
  fi
done
exit $status
