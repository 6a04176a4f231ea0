#!/usr/bin/env bash
# Tempo analysis of one 20 s 44.1 kHz WAV: ours (bpm_bench --analyze) against `aubio tempo`
# (Debian's aubio-tools), each as a whole process, with hyperfine.
# Usage: bench/bpm/compare_aubio.sh <build dir>
set -euo pipefail
build="${1:?usage: $0 <build dir>}"
bench="$build/bench/bpm/bpm_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
wav="$work/pattern.wav"
"$bench" --write-fixture "$wav"
echo "ours:  $("$bench" --analyze "$wav") BPM"
echo "aubio: $(aubio tempo "$wav" | tail -n 1)"
# aubio's command is a Python script: its interpreter's start-up and import, measured alone.
python="$(head -n 1 "$(command -v aubio)" | sed 's/^#! *//')"
hyperfine --warmup 3 --runs 30 --export-json "$work/result.json" \
  -n ours "$bench --analyze $wav" \
  -n aubio "aubio tempo $wav" \
  -n "python3 + import aubio (aubio's start-up alone)" "$python -c 'import aubio'"
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, aubio = r["ours"]["median"], r["aubio"]["median"]
print(f"median ours {ours*1000:.1f} ms, aubio {aubio*1000:.1f} ms: ours is {aubio/ours:.1f}x faster")
PY
