#!/usr/bin/env bash
# Equal against learnt class priors on real photographs: FOLDS-fold cross-validation over the 100
# LabelMeFacade photographs (fold k tests the photos whose index in name order is k mod FOLDS and
# trains train-gmm and train-forest on the others; the default 2 trains on 50 and tests on 50),
# for the classifier alone (`scores`) and the parse (`parse --search auto`), each with --priors
# equal and learnt. Prints one markdown row per configuration: pixel accuracy, mean IoU, per-class
# IoU over wall, window, door and sky, and the share of those pixels predicted door, all over the
# 100 test photos together (`evaluate`).
# Usage: [FOLDS=F] [JOBS=J] bench/priors_eval.sh [BUILD_DIR] [DATA_DIR] [WORK_DIR]; J processes
# at a time (default 4), one OpenCV thread each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=${2:-$root/../shared/data/labelmefacade}
work=${3:-/tmp/lintra_priors_eval}
jobs=${JOBS:-4}
folds=${FOLDS:-2}
cli=$build/src/cli/lintra-cli
grammar=$root/grammars/four_color.xml
export OPENCV_FOR_THREADS_NUM=1
mkdir -p "$work"
mapfile -t names < <(ls "$data/images" | sed 's/\.jpg$//' | sort)

for fold in $(seq 0 $((folds - 1))); do
  f=$work/fold$fold
  mkdir -p "$f/train/images" "$f/train/labels" "$f/test"
  for i in "${!names[@]}"; do
    name=${names[$i]}
    if [ $((i % folds)) -eq "$fold" ]; then
      ln -sf "$data/images/$name.jpg" "$f/test/$name.jpg"
    else
      ln -sf "$data/images/$name.jpg" "$f/train/images/$name.jpg"
      ln -sf "$data/labels/$name.png" "$f/train/labels/$name.png"
    fi
  done
  [ -s "$f/gmm.txt" ] || OPENCV_FOR_THREADS_NUM=$jobs "$cli" train-gmm --images "$f/train/images" \
    --labels "$f/train/labels" --grammar "$grammar" --out "$f/gmm.txt" --seed 1 > "$f/gmm.log"
  [ -s "$f/forest.rf" ] || "$cli" train-forest --images "$f/train/images" \
    --labels "$f/train/labels" --grammar "$grammar" --out "$f/forest.rf" --seed 1 > "$f/forest.log"
done

# The classifier alone: each photo's classification picture, named as its truth.
score() {  # fold kind priors name
  local f=$work/fold$1 out=$work/scores_$2_$3
  local model=$f/gmm.txt
  [ "$2" = rf ] && model=$f/forest.rf
  [ -s "$out/$4.png" ] && return
  "$cli" scores --image "$f/test/$4.jpg" --grammar "$grammar" --reward "$2" --model "$model" \
    --priors "$3" --out "$out/tmp/$4" > /dev/null
  mv "$out/tmp/$4_classification.png" "$out/$4.png"
  rm -f "$out/tmp/$4"_probas_*.png
}
export -f score
export work cli grammar
for kind in gmm rf; do
  for priors in equal learnt; do
    mkdir -p "$work/scores_${kind}_$priors/tmp"
    for i in "${!names[@]}"; do echo "$((i % folds)) $kind $priors ${names[$i]}"; done |
      xargs -P "$jobs" -n 4 bash -c 'score "$@"' _
    for fold in $(seq 0 $((folds - 1))); do
      model=$work/fold$fold/gmm.txt
      [ "$kind" = rf ] && model=$work/fold$fold/forest.rf
      "$cli" batch --images "$work/fold$fold/test" --grammar "$grammar" --reward "$kind" \
        --model "$model" --priors "$priors" --search auto --seed 1 --jobs "$jobs" \
        --out "$work/parse_${kind}_$priors/fold$fold" > /dev/null
    done
    mkdir -p "$work/parse_${kind}_$priors/all"
    ln -sf "$work/parse_${kind}_$priors"/fold*/*_labels.png "$work/parse_${kind}_$priors/all/"
  done
done

echo "| evidence | priors | pixel accuracy | mean IoU | wall IoU | window IoU | door IoU | sky IoU | door predicted |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for what in scores parse; do
  for kind in gmm rf; do
    for priors in equal learnt; do
      pred=$work/${what}_${kind}_$priors
      [ "$what" = parse ] && pred=$pred/all
      "$cli" evaluate --grammar "$grammar" --truth "$data/labels" --pred "$pred" \
        --out "$work/eval_${what}_${kind}_$priors" > /dev/null
      python3 - "$work/eval_${what}_${kind}_$priors.json" "$what" "$kind" "$priors" <<'PY'
import json, sys
path, what, kind, priors = sys.argv[1:5]
ev = json.load(open(path))
names, m = ev["classes"], ev["confusion"]
iou = dict(zip(names, ev["iou"]))
door = names.index("door")
share = sum(row[door] for row in m) / sum(sum(row) for row in m)
label = {"scores": "classifier alone", "parse": "parse --search auto"}[what]
cells = " | ".join(f"{iou[c]:.3f}" for c in ["wall", "window", "door", "sky"])
print(f"| {kind} {label} | {priors} | {ev['pixel_accuracy']:.3f} | {ev['mean_iou']:.3f} | "
      f"{cells} | {share:.3f} |")
PY
    done
  done
done
