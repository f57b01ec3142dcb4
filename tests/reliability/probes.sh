#!/usr/bin/env bash
# The hostile inputs of the reliability rounds, run against a built lintra-cli: one line per
# probe with its verdict, the exit status it gave and the one it should, its time, and the last
# line the program wrote on standard error (or what the probe checked). Each input is small and
# made here; nothing of /work/shared/data is read. Exits 1 when a probe fails.
#
# Usage: tests/reliability/probes.sh [path/to/lintra-cli]   (default build/src/cli/lintra-cli)

set -u
REPO=$(cd "$(dirname "$0")/../.." && pwd)
CLI=$(realpath "${1:-$REPO/build/src/cli/lintra-cli}")
W=$(mktemp -d /tmp/lintra_probes.XXXXXX)
trap 'rm -rf "$W"' EXIT
cd "$W" || exit 1
G4=$REPO/grammars/four_color.xml
failed=0

# Prints the verdict line of a probe: NAME WANT GOT SECONDS NOTE [CHECK], CHECK "ok" or a reason.
report() {
  local name=$1 want=$2 got=$3 secs=$4 note=$5 check=${6:-ok}
  local verdict=PASS
  if [[ $got != "$want" || $check != ok ]]; then
    verdict=FAIL
    failed=1
  fi
  [[ $check != ok ]] && note="$check; $note"
  printf '%-4s %-34s exit %-3s (want %s) %5.1fs  %s\n' "$verdict" "$name" "$got" "$want" "$secs" \
    "${note:0:160}"
}

# probe NAME WANT SECONDS ARGS...: runs lintra-cli ARGS with a time limit (killed after it).
probe() {
  local name=$1 want=$2 secs=$3
  shift 3
  local start=$SECONDS
  timeout -s KILL "$secs" "$CLI" "$@" >"$W/out" 2>"$W/err" </dev/null
  local got=$?
  report "$name" "$want" "$got" $((SECONDS - start)) "$(grep -v '^$' "$W/err" | tail -1)"
}

# says TEXT: the last probe's standard error must hold TEXT (a line of its own when it does not).
says() {
  grep -qF -- "$1" "$W/err" || report "  (says \"$1\")" 0 1 0 "not on standard error"
}

# grammar FILE BODY: a grammar of the wall and window classes around BODY.
grammar() {
  printf '<Grammar>\n<Shape name="wall"><Color>@128 0 0</Color></Shape>\n<Shape name="window"><Color>@0 0 128</Color></Shape>\n%s\n</Grammar>\n' "$2" >"$1"
}

# A grammar whose second split runs CODE (its Expression on line 10), as the script tests use.
script_grammar() {
  grammar "$1" "<Rule name=\"top\"><Shape name=\"Axiom\"/>
<Split><Shape name=\"wall\"/><Shape name=\"body\"/><Shape name=\"wall\"/>
<NumericalParameter><Expression>result = 10</Expression><Unit>Absolute</Unit></NumericalParameter>
<Axis>y</Axis><Mode>first</Mode></Split></Rule>
<Rule name=\"body\"><Shape name=\"body\"/>
<Split><Shape name=\"window\"/><Shape name=\"wall\"/><Shape name=\"wall\"/>
<NumericalParameter><Expression>
$2
</Expression><Unit>Absolute</Unit></NumericalParameter><Axis>x</Axis><Mode>first</Mode></Split></Rule>"
}

split_grammar() {  # FILE SIZE-TEXT: the axiom split at SIZE
  grammar "$1" "<Rule name=\"s\"><Shape name=\"Axiom\"/><Split><Shape name=\"wall\"/><Shape name=\"window\"/><Shape name=\"wall\"/><NumericalParameter>$2</NumericalParameter><Axis>x</Axis></Split></Rule>"
}

# The simple reward needs no class of the grammar: grammars that never reach a terminal load.
learn=(--reward simple --search learn --episodes 3 --seed 1)
parse_with() {  # NAME WANT SECONDS GRAMMAR [ARGS...]
  local name=$1 want=$2 secs=$3 g=$4
  shift 4
  probe "$name" "$want" "$secs" parse --image small.png --grammar "$g" "${learn[@]}" --out "o/$name" "$@"
}

"$CLI" synth --grammar "$G4" --size 80x60 --seed 1 --out small >/dev/null || exit 1
"$CLI" synth --grammar "$G4" --size 80x60 --seed 2 --out other >/dev/null || exit 1
mkdir -p imgs
cp small.png imgs/f0.png
cp other.png imgs/f1.png

echo "== crashes"
grammar relabel.xml '<Rule name="r"><Shape name="Axiom"/><Shape name="Axiom"/></Rule>'
parse_with "Relabel A->A" 1 60 relabel.xml
grammar cycle.xml '<Rule name="ab"><Shape name="Axiom"/><Shape name="b"/></Rule><Rule name="ba"><Shape name="b"/><Shape name="Axiom"/></Rule>'
parse_with "Relabel A->B->A" 1 60 cycle.xml
grammar zero.xml '<Rule name="z"><Shape name="Axiom"/><Split><Shape name="Axiom"/><Shape name="wall"/><Shape name="Axiom"/><NumericalParameter>0a</NumericalParameter><Axis>x</Axis></Split></Rule>'
parse_with "Split of size 0 into the axiom" 1 60 zero.xml
grammar subtask.xml '<Shape name="s" subtask="1"/><Rule name="a"><Shape name="Axiom"/><Shape name="s"/></Rule><Rule name="s"><Shape name="s"/><Split><Shape name="s"/><Shape name="wall"/><Shape name="s"/><NumericalParameter>0a</NumericalParameter><Axis>x</Axis></Split></Rule>'
parse_with "Subtask split into itself" 1 60 subtask.xml
nested() {  # FILE DEPTH OPEN CLOSE
  {
    printf '<Grammar><Rule name="r"><Shape name="Axiom"/>'
    for ((i = 0; i < $2; i++)); do printf '%s' "$3"; done
    printf '<Shape name="wall"/>'
    for ((i = 0; i < $2; i++)); do printf '%s' "$4"; done
    printf '</Rule></Grammar>\n'
  } >"$1"
}
nested tags30k.xml 30000 '<Tag>' '</Tag>'
probe "30,000 nested Tag" 1 30 grammar tags30k.xml
nested tags10k.xml 10000 '<Tag>' '</Tag>'
probe "10,000 nested Tag" 1 30 grammar tags10k.xml
nested unknown.xml 200000 '<x>' '</x>'
probe "200,000 nested unknown elements" 1 30 grammar unknown.xml
script_grammar kept.xml "kept = globals().get('kept') or lhsNode
result = 5 + kept.depth"
parse_with "lhsNode kept in a global" 1 60 kept.xml
printf 'PF\n12000 12000\n-1.0\n' >sparse.pfm
truncate -s $((12000 * 12000 * 12 + 20)) sparse.pfm
probe "144-megapixel sparse PFM" 1 30 parse --image sparse.pfm --grammar "$G4" "${learn[@]}" --out o/pfm

echo "== hangs"
grammar tile.xml '<Rule name="t"><Shape name="Axiom"/><Repeat><Shape name="wall"/><NumericalParameter>0.000000001a</NumericalParameter><Axis>x</Axis></Repeat></Rule>'
parse_with "Repeat tile of 1e-9" 0 60 tile.xml
script_grammar loop.xml "calls = globals().get('calls', 0) + 1
while calls > 40:
    pass
result = 10"
for signal in INT TERM HUP; do
  start=$SECONDS
  "$CLI" parse --image small.png --grammar loop.xml --reward simple --search learn --episodes 100000 \
    --seed 1 --out "o/loop$signal" >/dev/null 2>"$W/err" </dev/null &
  pid=$!
  for ((i = 0; i < 100; i++)); do
    [[ -e o/loop${signal}_best.png ]] && break
    sleep 0.1
  done
  sleep 1
  kill -s "$signal" "$pid"
  timeout 20 tail --pid="$pid" -f /dev/null
  wait "$pid"
  got=$?
  status=$(grep -o '"status": *"[a-z]*"' "o/loop${signal}_summary.json" 2>/dev/null)
  check=ok
  [[ $status == *stopped* ]] || check="no stopped summary"
  report "SIG$signal in a looping script" 1 "$got" $((SECONDS - start)) \
    "$status; $(grep -v '^$' "$W/err" | tail -1)" "$check"
done
mkdir -p fan
for ((level = 0; level < 12; level++)); do
  {
    printf '<Grammar>'
    for ((k = 0; k < 8; k++)); do printf '<Include>g%d.xml</Include>' $((level + 1)); done
    printf '</Grammar>\n'
  } >"fan/g$level.xml"
done
printf '<Grammar><Rule name="r"><Shape name="Axiom"/><Shape name="wall"/></Rule></Grammar>\n' >fan/g12.xml
probe "Includes fanning out 8^12" 1 30 grammar fan/g0.xml
mkfifo grammar.fifo
probe "FIFO as the grammar" 1 10 grammar grammar.fifo
says "FIFO"
script_grammar input.xml "result = float(input())"
parse_with "input() in an expression" 1 30 input.xml
script_grammar forever.xml "while True:
    pass"
probe "batch --timeout on a looping script" 1 60 batch --images imgs --grammar forever.xml \
  --reward simple --search learn --episodes 3 --jobs 2 --timeout 3 --lenient --out bforever
grep -q timeout bforever/batch.csv 2>/dev/null || report "  (batch.csv says timeout)" 0 1 0 "no timeout row"
mkfifo model.fifo
probe "FIFO as --model" 1 10 parse --image small.png --grammar "$G4" --reward gmm --model model.fifo \
  --search learn --episodes 3 --out o/mf
says "FIFO"

echo "== lost or mixed results"
"$CLI" synth --grammar "$G4" --size 80x60 --seed 3 --out truth >/dev/null
start=$SECONDS
(trap '' XFSZ; exec prlimit --fsize=0 "$CLI" evaluate --grammar "$G4" --truth truth_truth_labels.png \
  --pred small_truth_labels.png --out full/e) >/dev/null 2>"$W/err"
got=$?
left=$(find full -type f 2>/dev/null | wc -l)
check=ok
((left == 0)) || check="$left files left"
report "evaluate on a full disk" 1 "$got" $((SECONDS - start)) "$(grep -v '^$' "$W/err" | tail -1)" "$check"
mkdir -p stems
cp small.png stems/a.png
cp other.png stems/a.jpg  # decoded by its content
probe "batch of a.png and a.jpg" 0 120 batch --images stems --grammar "$G4" --reward hue \
  --search learn --episodes 3 --jobs 2 --out bstems
prefixes=$(ls bstems/*_summary.json 2>/dev/null | wc -l)
((prefixes == 2)) || report "  (two summaries)" 0 1 0 "$prefixes summaries"
start=$SECONDS
"$CLI" batch --images imgs --grammar loop.xml --reward simple --search learn --episodes 100000 \
  --jobs 2 --out bterm >/dev/null 2>"$W/err" </dev/null &
pid=$!
sleep 4
kill -TERM "$pid"
timeout 30 tail --pid="$pid" -f /dev/null
wait "$pid"
got=$?
sleep 1
workers=$(pgrep -f -- "--out $W/bterm" | wc -l)
check=ok
[[ -s bterm/batch.csv ]] || check="no batch.csv"
((workers == 0)) || check="$workers workers left"
report "SIGTERM to batch" 1 "$got" $((SECONDS - start)) "$(grep -v '^$' "$W/err" | tail -1)" "$check"
probe "batch resumed after the stop" 0 120 batch --images imgs --grammar "$G4" --reward hue \
  --search learn --episodes 3 --jobs 2 --out bterm
probe "batch resume, other episodes" 0 120 batch --images imgs --grammar "$G4" --reward hue \
  --search learn --episodes 4 --jobs 2 --out bterm
skipped=$(grep -c skipped bterm/batch.csv)
((skipped == 0)) || report "  (nothing skipped by old results)" 0 1 0 "$skipped skipped"
cp -r imgs same
probe "batch --out equal to --images" 0 120 batch --images same --grammar "$G4" --reward hue \
  --search learn --episodes 3 --jobs 2 --out same
rows=$(($(wc -l <same/batch.csv) - 1))
((rows <= 3)) || report "  (two images, two jobs)" 0 1 0 "$rows rows"
mkdir -p depthcwd
awk 'BEGIN { for (y = 0; y < 60; y++) { for (x = 0; x < 80; x++) printf "%d ", (x < 40 ? 10 : 200); print "" } }' >depth.txt
(cd depthcwd && timeout 60 "$CLI" parse --image ../small.png --grammar "$G4" --reward depth \
  --model ../depth.txt --search learn --episodes 2 --out ../o/depth >/dev/null 2>&1)
side=$(ls depthcwd | wc -l)
report "depth reward side files" 0 "$side" 0 "$(ls o/depth_* 2>/dev/null | grep -c -e hd.txt -e ds.txt) under the prefix, $side in the folder"
cp small.png "with space.png"
"$CLI" parse --image "with space.png" --grammar "$G4" "${learn[@]}" --out o/space >/dev/null 2>&1
probe "replay of an image path with a space" 0 30 replay o/space_sequence.txt --out o/space2
touch bterm/f0_labels.png.12345-1.tmp
"$CLI" batch --images imgs --grammar "$G4" --reward hue --search learn --episodes 3 --jobs 2 \
  --out bterm >/dev/null 2>&1
stray=$(ls bterm/*.tmp 2>/dev/null | wc -l)
report "stray temporaries removed" 0 "$stray" 0 "$stray left"

echo "== failure reported as success"
grammar include.xml '<Include>no_such_part.xml</Include><Rule name="r"><Shape name="Axiom"/><Shape name="wall"/></Rule>'
parse_with "Missing include" 1 30 include.xml
grammar unknown_element.xml '<Bogus/><Rule name="r"><Shape name="Axiom"/><Shape name="wall"/></Rule>'
parse_with "Unknown element" 1 30 unknown_element.xml
script_grammar import.xml "import no_such_module_of_lintra
result = 10"
parse_with "Python error at load (import)" 1 30 import.xml
says "import.xml has a problem: Python code at line 10 fails as the grammar loads"
script_grammar raise.xml "raise ValueError('refused')"
parse_with "Python error at load (raise)" 1 30 raise.xml
grammar variable.xml '<Rule name="v"><Shape name="Axiom"/><Split><Shape name="wall"/><Shape name="window"/><Shape name="wall"/><NumericalParameter><Variable step="0">1 5</Variable><Unit>Absolute</Unit></NumericalParameter><Axis>x</Axis></Split></Rule>'
parse_with "Refused Variable" 1 30 variable.xml
script_grammar zerodiv.xml "x = 1 / 0"
parse_with "Failing expression, earlier result" 1 30 zerodiv.xml
script_grammar osexit.xml "import os
os._exit(0)"
parse_with "os._exit(0) in an expression" 1 30 osexit.xml
mkdir -p idx/images idx/labels
cp small.png idx/images/f.png
cp small_truth_labels.png idx/labels/f.png  # synth's truth: label indexes, no class colour
probe "train-gmm on index labels" 1 60 train-gmm --images idx/images --labels idx/labels --grammar "$G4" --out idx/m.txt
probe "train-forest on index labels" 1 60 train-forest --images idx/images --labels idx/labels --grammar "$G4" --out idx/m.rf
printf '4 3\nwall\n0\n\nwindow\n0\n\ndoor\n0\n\nsky\n0\n' >empty_gmm.txt
probe "GMM without components" 1 30 scores --image small.png --grammar "$G4" --reward gmm --model empty_gmm.txt --out o/eg
split_grammar negative.xml "-5a"
parse_with "Negative split size" 1 30 negative.xml
split_grammar neginf.xml "-infa"
parse_with "-inf split size" 1 30 neginf.xml
parse_with "Constraint outside the image" 0 60 "$G4" --constraint window:500,500,10,10
grep -q "reaches past" "$W/out" "$W/err" || report "  (warned of)" 0 1 0 "no warning"
probe "--alpha nan" 1 30 derive --grammar "$G4" --sequence "0" --image small.png --alpha nan --out o/alpha
probe "Rectify corners far outside" 1 30 rectify small.png --corners "-9000,-9000 9000,-9000 9000,9000 -9000,9000" --out o/rect
{ printf 'P6\n80 60\n255\n'; head -c $((80 * 60 * 3)) /dev/zero; } >black.ppm
"$CLI" parse --image small.png --grammar "$G4" --reward hue --search learn --episodes 3 --seed 1 \
  --out o/pred >/dev/null 2>&1
probe "evaluate, truth without a class pixel" 1 30 evaluate --grammar "$G4" --truth black.ppm --pred o/pred_labels.png --out o/ev
# Painted all in haussmann.xml's wall colour, which is no class of four_color.xml.
{ printf 'P6\n80 60\n255\n'; for ((i = 0; i < 80 * 60; i++)); do printf '\xff\x00\x00'; done; } >haussmann_wall.ppm
probe "evaluate in another grammar's colours" 1 30 evaluate --grammar "$G4" --truth haussmann_wall.ppm --pred o/pred_labels.png --out o/ev2
probe "--model with --reward simple" 2 30 parse --image small.png --reward simple --model empty_gmm.txt --episodes 1 --out o/ms
for class in wall window door sky; do
  awk 'BEGIN { for (x = 0; x < 80; x++) { for (y = 0; y < 60; y++) printf "%s ", (x == 3 && y == 4 ? "nan" : "0.5"); print "" } }' >"score_$class.txt"
done
probe "NaN in a score file" 1 30 parse --image small.png --grammar "$G4" --reward custom --model score --search learn --episodes 2 --out o/nan
mkdir -p folder.png
probe "A folder as the image" 1 10 parse --image folder.png --grammar "$G4" "${learn[@]}" --out o/fold
mkfifo image.png
probe "A FIFO as the image" 1 10 parse --image image.png --grammar "$G4" "${learn[@]}" --out o/fifo
head -c 20000000 /dev/zero | tr '\0' ' ' >big.xml
sed -i '1s/^/<Grammar>/' big.xml
echo '</Grammar>' >>big.xml
probe "20 MB grammar" 1 30 grammar big.xml
{
  printf '<Grammar>'
  for ((r = 0; r < 30; r++)); do
    printf '<Rule name="r%d"><Shape name="Axiom"/><Split><Shape name="wall"/><Shape name="wall"/><Shape name="wall"/><NumericalParameter><Variable step="0.0001">0 9.999</Variable><Unit>Absolute</Unit></NumericalParameter><Axis>x</Axis></Split></Rule>' "$r"
  done
  printf '</Grammar>\n'
} >variants.xml
probe "30 rules of 99,990 variants" 1 60 grammar variants.xml
probe "--canvas 100000x100000" 1 30 derive --grammar "$G4" --sequence "0" --canvas 100000x100000 --out o/canvas
probe "--reward rf without --model in batch" 1 30 batch --images imgs --grammar "$G4" --reward rf --out o/brf
printf 'no forest\n' >bad.rf
probe "batch with a model no parse can read" 1 30 batch --images imgs --grammar "$G4" --reward rf --model bad.rf --out o/brf2
[[ -e o/brf2/batch.csv ]] && report "  (refused before any parse)" 0 1 0 "batch.csv written"
big_image() { "$CLI" synth --grammar "$G4" --size 4000x3000 --seed 1 --out big >/dev/null; }
big_image
start=$SECONDS
(exec prlimit --as=1500000000 "$CLI" parse --image big.png --grammar "$G4" "${learn[@]}" --out o/oom) \
  >/dev/null 2>"$W/err"
report "Out of memory (1.5 GB address space)" 1 $? $((SECONDS - start)) "$(grep -v '^$' "$W/err" | tail -1)"
says "out of memory: the input is too large"

exit "$failed"
