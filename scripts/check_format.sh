#!/usr/bin/env bash
# Fails when a C++ file of the program, its tests, the benchmark or the fuzz
# targets is not formatted as .clang-format says (Debian's clang-format);
# lists each such file with the number of lines that would change.
# Reformat with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/deps.sh installs it)" >&2; exit 1; }

dirs=()
for d in app concurrency compat files colour codecs decode pipeline widgets control imagelist viewers browser tests bench fuzz; do [ -d "$d" ] && dirs+=("$d"); done
mapfile -t files < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)

bad=0 lines=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s "$f" -; then
    # Lines of the file that would be replaced or removed (at least one).
    n=$(clang-format --style=file "$f" | diff "$f" - | grep -c '^<' || true)
    [ "$n" -gt 0 ] || n=1
    echo "$f: $n line(s) not formatted"
    bad=$((bad + 1)) lines=$((lines + n))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "clang-format would change $lines line(s) in $bad of ${#files[@]} file(s)" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted"
