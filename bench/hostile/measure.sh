#!/usr/bin/env bash
# Peak memory (GNU time's maximum resident set size) and wall time of
# zent-export on each hostile input: bench/hostile/measure.sh BUILD_DIR [FOLDER]
set -euo pipefail
build=${1:?build dir (a Release build)}
folder=${2:-/tmp/zent-hostile}
here=$(dirname "$0")
python3 "$here/make_inputs.py" "$folder"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-42s %10s %12s %8s %s\n' input bytes peak_MB wall_s status
for f in "$folder"/*; do
  args=()
  case $(basename "$f") in avi_100_streams*) args=(--track 100) ;; esac
  set +e
  /usr/bin/time -f '%M %e' -o "$out/time" "$build/zent-export" -q -y -f "${args[@]}" "$f" "$out/o.gif" 2>/dev/null
  status=$?
  set -e
  read -r kb secs <"$out/time"
  printf '%-42s %10s %12s %8s %s\n' "$(basename "$f")" "$(stat -c %s "$f")" "$((kb / 1024))" "$secs" "$status"
done
