#!/usr/bin/env bash
# Checks that every C and C++ file git tracks is as clang-format-14 formats it with the root's
# .clang-format. Names each file that differs, with the count of lines that would change; exits 0
# when all match, 1 when any differs, 2 when the formatter is missing or refuses the configuration.
# Reads the files only: nothing is rewritten.
#
#   scripts/check-format.sh [FILE...]    (default: every tracked *.c, *.cc, *.cpp and *.h)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
formatter=${CLANG_FORMAT:-clang-format-14}
command -v "$formatter" >/dev/null || { echo "check-format.sh: no $formatter (scripts/deps.sh)" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h')
fi
formatted=$(mktemp)
trap 'rm -f -- "$formatted"' EXIT
differing=0
for file in "${files[@]}"; do
  # The file's own name for --assume-filename, so that the main-header rule sees it.
  if ! "$formatter" --style=file --assume-filename="$file" <"$file" >"$formatted"; then
    echo "check-format.sh: $formatter failed on $file" >&2
    exit 2
  fi
  changed=$(diff -- "$file" "$formatted" | grep -c '^[<>]' || true)
  if [ "$changed" -gt 0 ]; then
    echo "$file: differs from clang-format's output ($changed diff lines)"
    differing=$((differing + 1))
  fi
done
echo "${#files[@]} file(s) checked, $differing differ"
[ "$differing" -eq 0 ]
