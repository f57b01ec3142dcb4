#!/bin/bash
# Quality and speed tables of evaluation, batch and optimum on synthetic façades.
#   bench/eval_tables.sh [LINTRA_CLI] [WORK_DIR]
# Prints markdown tables; takes a few minutes on 8 cores.
set -euo pipefail
cli=${1:-build/src/cli/lintra-cli}
work=${2:-/tmp/lintra_eval_tables}
rm -rf "$work"
mkdir -p "$work/synth" "$work/sizes"
cores=$(nproc)

field() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(eval('d'+sys.argv[2]))" "$@"; }

# Ten synthetic façades, 640x480, seeds 1..10.
for s in $(seq 1 10); do
  "$cli" synth --size 640x480 --seed "$s" --out "$work/synth/f$s" > /dev/null
done

echo "## Quality on 10 synthetic façades (640x480, GMM from the painted examples)"
echo
echo "| episodes | pixel accuracy | mean IoU | best return / optimum | episodes/s |"
echo "|---:|---:|---:|---:|---:|"
for episodes in 1000 3000 10000 30000; do
  out="$work/parse_$episodes"
  "$cli" batch --images "$work/synth" --reward gmm --examples "$work/synth" --episodes "$episodes" \
    --seed 1 --optimum --truth "$work/synth" --jobs "$cores" --out "$out" > /dev/null 2>&1 || true
  python3 - "$out" "$episodes" <<'PY'
import csv, sys, json, glob
out, episodes = sys.argv[1], sys.argv[2]
rows = [r for r in csv.DictReader(open(out + "/batch.csv")) if r["image"] != "mean"]
mean = lambda k: sum(float(r[k]) for r in rows if r[k]) / max(1, sum(1 for r in rows if r[k]))
tag = " (default)" if episodes == "10000" else ""
print(f"| {episodes}{tag} | {mean('pixel_accuracy'):.3f} | {mean('mean_iou'):.3f} | "
      f"{mean('return_over_optimum'):.3f} | {mean('episodes_per_second'):.0f} |")
PY
done
# The optimum itself, evaluated the same way.
mkdir -p "$work/optimum"
for s in $(seq 1 10); do
  "$cli" optimum --image "$work/synth/f$s.png" --reward gmm --examples "$work/synth/f${s}_examples.png" \
    --seed 1 --out "$work/optimum/f$s" > /dev/null
done
"$cli" evaluate --truth "$work/synth" --pred "$work/optimum" --out "$work/optimum_eval" > /dev/null
python3 - "$work" <<'PY'
import csv, sys, json
work = sys.argv[1]
ev = json.load(open(work + "/optimum_eval.json"))
accs = [p["pixel_accuracy"] for p in ev["pairs"]]
ious = [p["mean_iou"] for p in ev["pairs"]]
print(f"| optimum | {sum(accs)/len(accs):.3f} | {sum(ious)/len(ious):.3f} | 1 | - |")
PY
echo
echo "## batch on 16 images (320x240, 2000 episodes each)"
echo
mkdir -p "$work/b16"
for s in $(seq 1 16); do
  "$cli" synth --size 320x240 --seed "$((100 + s))" --out "$work/b16/g$s" > /dev/null
done
echo "| --jobs | wall time (s) | speed-up |"
echo "|---:|---:|---:|"
base=""
for j in 1 2 "$cores"; do
  start=$(date +%s.%N)
  "$cli" batch --images "$work/b16" --reward gmm --examples "$work/b16" --episodes 2000 --seed 1 \
    --jobs "$j" --force --out "$work/b16_out_$j" > /dev/null 2>&1
  t=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$start" "$(date +%s.%N)")
  [ -z "$base" ] && base=$t
  echo "| $j | $t | $(python3 -c "print(f'{$base/$t:.2f}')") |"
done
echo
echo "## optimum on the default grammar (GMM reward), time and memory by image size"
echo
echo "| image | states | time (s) | peak memory (MiB) |"
echo "|---|---:|---:|---:|"
for size in 256x192 512x384 1024x768; do
  "$cli" synth --size "$size" --seed 7 --out "$work/sizes/s$size" > /dev/null
  "$cli" optimum --image "$work/sizes/s$size.png" --reward gmm \
    --examples "$work/sizes/s${size}_examples.png" --seed 1 --max-states 200000000 \
    --out "$work/sizes/o$size" > /dev/null
  j="$work/sizes/o${size}_optimum.json"
  echo "| $size | $(field "$j" "['states']") | $(python3 -c "import json;print(f\"{json.load(open('$j'))['seconds']:.2f}\")") | $(python3 -c "import json;print(f\"{json.load(open('$j'))['peak_memory_kib']/1024:.0f}\")") |"
done
