#!/usr/bin/env bash
# Saving and loading eight three-minute stereo takes, against zip -6 and unzip on the same files.
# Usage: bench/project/run_bench.sh <build folder>
set -euo pipefail
build="${1:?build folder}"
tool="$build/bench/project/project_io_tool"
work="$(mktemp -d /tmp/morlaven_project_bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$tool" make "$work/takes"
"$tool" save "$work/takes" "$work/ref.mvx"
zip -6 -q -j "$work/ref.zip" "$work"/takes/*.wav
hyperfine --warmup 1 --runs 5 --export-json "$work/save.json" \
  --prepare "rm -f $work/out.mvx $work/out.zip" \
  -n "save (ProjectService)" "$tool save $work/takes $work/out.mvx" \
  -n "zip -6" "zip -6 -q -j $work/out.zip $work/takes/take1.wav $work/takes/take2.wav $work/takes/take3.wav $work/takes/take4.wav $work/takes/take5.wav $work/takes/take6.wav $work/takes/take7.wav $work/takes/take8.wav"
hyperfine --warmup 1 --runs 5 --export-json "$work/load.json" \
  --prepare "rm -rf $work/docs $work/unzipped" \
  -n "load (ProjectService)" "$tool load $work/ref.mvx $work/docs" \
  -n "unzip" "unzip -q -o $work/ref.zip -d $work/unzipped"
python3 - "$work/save.json" "$work/load.json" <<'PY'
import json, sys
for path in sys.argv[1:]:
    results = json.load(open(path))["results"]
    ours, theirs = results[0], results[1]
    print(f"{ours['command']}: median {ours['median']:.3f} s; {theirs['command']}: median {theirs['median']:.3f} s; "
          f"ratio {ours['median'] / theirs['median']:.2f}")
PY
