#!/bin/bash
# Cross-validation of the network and of the parse with the "cnn" reward on a folder of
# labelled photographs (default: the 100 LabelMeFacade training photos, read in place, never
# copied into the project): fold k tests on the photos whose index in name order is k mod 5 and
# trains on the others (train-cnn holds out its own validation share of those).
#   bench/cnn_quality.sh [--folds "0 1 2 3 4"] [--threads T] [--jobs J] [--work DIR]
#                        [--data DIR] [--cli LINTRA_CLI] [--mdl-cost C] [--report]
#                        [-- TRAIN-CNN OPTIONS...]
# The folds run at the same time, each training with T torch threads and parsing J photos at
# once (so about T cores per fold); --report only prints the table of folds already run.
# Prints per fold and pooled: per-class IoU, mean IoU and pixel accuracy of the network alone
# (its most probable class per pixel) and of the parse (`parse`, default search: auto; with
# --mdl-cost, the exact optimum at that cost per rule application), and the training time.
# Pixels whose truth colour is no grammar class are ignored.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/src/cli/lintra-cli
data=/work/shared/data/labelmefacade
work=/tmp/lintra_cnn_quality
folds="0 1 2 3 4"
threads=4
jobs=2
grammar=grammars/four_color.xml
report=0
mdl_cost=0
while [ $# -gt 0 ]; do
  case "$1" in
    --folds) folds=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    --mdl-cost) mdl_cost=$2; shift 2 ;;
    --report) report=1; shift ;;
    --) shift; break ;;
    *) echo "cnn_quality.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
train_options=("$@")
cli=$(realpath "$cli")

run_fold() {
  local k=$1 dir="$work/fold$1" i=0 image stem part start
  rm -rf "$dir"
  mkdir -p "$dir"/{train,test}/{images,labels} "$dir/net" "$dir/parse"
  for image in $(ls "$data/images"); do
    stem=${image%.*}
    part=train
    if [ $((i % 5)) -eq "$k" ]; then part=test; fi
    ln -s "$data/images/$image" "$dir/$part/images/$image"
    ln -s "$data/labels/$stem.png" "$dir/$part/labels/$stem.png"
    i=$((i + 1))
  done
  start=$(date +%s)
  "$cli" train-cnn --images "$dir/train/images" --labels "$dir/train/labels" --grammar "$grammar" \
    --threads "$threads" --out "$dir/model.pt" "${train_options[@]}" > "$dir/train.log" 2>&1
  echo "fold $k: training $(( $(date +%s) - start )) s" | tee "$dir/times.txt"
  start=$(date +%s)
  ls "$dir/test/images" | xargs -P "$jobs" -I{} sh -c '
    stem=$(echo "{}" | sed "s/\.[^.]*$//")
    "$0" scores --image "$1/test/images/{}" --grammar "$2" --reward cnn --model "$1/model.pt" \
      --out "$1/net/$stem" > /dev/null && mv "$1/net/${stem}_classification.png" "$1/net/$stem.png" &&
      rm -f "$1/net/${stem}"_probas_*.png
    if [ "$3" -gt 0 ]; then
      "$0" optimum --image "$1/test/images/{}" --grammar "$2" --reward cnn --model "$1/model.pt" \
        --mdl-cost "$3" --out "$1/parse/$stem" > "$1/parse/$stem.log" 2>&1
    else
      "$0" parse --image "$1/test/images/{}" --grammar "$2" --reward cnn --model "$1/model.pt" \
        --seed 1 --out "$1/parse/$stem" > "$1/parse/$stem.log" 2>&1
    fi' "$cli" "$dir" "$grammar" "$mdl_cost"
  echo "fold $k: scoring and parsing 20 photos $(( $(date +%s) - start )) s" | tee -a "$dir/times.txt"
  # evaluate leaves out (and fails for) a label image mostly of no class, yet scores the rest.
  for what in net parse; do
    rm -f "$dir/eval_$what.json"
    "$cli" evaluate --grammar "$grammar" --truth "$dir/test/labels" --pred "$dir/$what" \
      --out "$dir/eval_$what" > "$dir/eval_$what.log" 2>&1 || [ -f "$dir/eval_$what.json" ]
  done
}

if [ "$report" -eq 0 ]; then
  # Each parse and scores run gets its share of the fold's cores.
  export OMP_NUM_THREADS=$(( threads / jobs > 0 ? threads / jobs : 1 ))
  # Torch's threads spin at every barrier by default; on cores shared with other work a spinning
  # thread holds a core its partner waits for (a 5-photo epoch at 2 threads under a load of 35:
  # 39 s passive, 4 min with 4 spinning threads).
  export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-PASSIVE}
  for k in $folds; do run_fold "$k" & done
  wait
  cat "$work"/fold*/times.txt
fi

python3 - "$work" $folds <<'PY'
import json, sys
work, folds = sys.argv[1], sys.argv[2:]
def row(name, m):
    ious = " | ".join(f"{m['iou'][c]:.3f}" if m['iou'][c] is not None else "-" for c in m['classes'])
    return f"| {name} | {ious} | {m['miou']:.3f} | {m['acc']:.3f} |"
def measures(counts, classes):
    n = len(classes)
    iou = []
    for c in range(n):
        tp = counts[c][c]
        truth = sum(counts[c])
        pred = sum(counts[t][c] for t in range(n))
        union = truth + pred - tp
        iou.append(tp / union if union else None)
    defined = [v for v in iou if v is not None]
    total = sum(sum(r) for r in counts)
    return {"classes": range(n), "iou": iou, "miou": sum(defined) / len(defined),
            "acc": sum(counts[c][c] for c in range(n)) / total}
pooled = {}
classes = None
for what in ("net", "parse"):
    pooled[what] = None
header_done = False
for k in folds:
    for what in ("net", "parse"):
        ev = json.load(open(f"{work}/fold{k}/eval_{what}.json"))
        classes = ev["classes"]
        counts = ev["confusion"]
        if not header_done:
            header_done = True
            print("| fold, evidence | " + " | ".join(f"IoU {c}" for c in classes) +
                  " | mean IoU | pixel accuracy |")
            print("|---|" + "---:|" * (len(classes) + 2))
        if pooled[what] is None:
            pooled[what] = [list(r) for r in counts]
        else:
            pooled[what] = [[a + b for a, b in zip(r, s)] for r, s in zip(pooled[what], counts)]
        print(row(f"fold {k}, {'network alone' if what == 'net' else 'parse, cnn reward'}",
                  measures(counts, classes)))
for what in ("net", "parse"):
    print(row(f"all folds, {'network alone' if what == 'net' else 'parse, cnn reward'}",
              measures(pooled[what], classes)))
print("classes:", ", ".join(classes))
PY
