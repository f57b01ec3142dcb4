#!/usr/bin/env bash
# Real-photograph evaluation of the gmm and rf rewards: trains on the first 70 LabelMeFacade
# photographs (sorted by name) with the default grammar's classes, scores the other 30 and prints
# per-class and overall pixel accuracy over those classes, with training and scoring times.
# Usage: bench/reward_eval.sh [BUILD_DIR] [DATA_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=${2:-$root/../shared/data/labelmefacade}
cli=$build/src/cli/lintra-cli
eval=$build/bench/reward_eval
work=$(mktemp -d /tmp/lintra_reward_eval.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/train/images "$work"/train/labels "$work"/out
mapfile -t names < <(ls "$data/images" | sed 's/\.jpg$//' | sort)
for name in "${names[@]:0:70}"; do
  ln -s "$data/images/$name.jpg" "$work/train/images/$name.jpg"
  ln -s "$data/labels/$name.png" "$work/train/labels/$name.png"
done
classes="wall=128:0:0,window=0:0:128,door=128:128:0,sky=0:128:128"
cd "$root"
seconds() { date +%s.%N; }
t0=$(seconds)
"$cli" train-gmm --images "$work/train/images" --labels "$work/train/labels" \
  --grammar grammars/four_color.xml --out "$work/gmm.txt" --seed 1 | tail -6
t1=$(seconds)
"$cli" train-forest --images "$work/train/images" --labels "$work/train/labels" \
  --grammar grammars/four_color.xml --out "$work/forest.rf" --seed 1 | tail -6
t2=$(seconds)
for kind in gmm rf; do
  model=$work/gmm.txt
  [ "$kind" = rf ] && model=$work/forest.rf
  pairs=()
  start=$(seconds)
  for name in "${names[@]:70:30}"; do
    "$cli" scores --image "$data/images/$name.jpg" --grammar grammars/four_color.xml \
      --reward "$kind" --model "$model" --out "$work/out/${kind}_$name" > /dev/null
    pairs+=("$work/out/${kind}_${name}_classification.png=$data/labels/$name.png")
  done
  end=$(seconds)
  echo "== $kind: scoring 30 images took $(echo "$end - $start" | bc) s"
  "$eval" "$classes" "${pairs[@]}"
done
echo "training: gmm $(echo "$t1 - $t0" | bc) s, forest $(echo "$t2 - $t1" | bc) s"
