#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli synth [--grammar G] --size WxH --seed S --out P: a synthetic façade P.png with
// P_truth_labels.png, P_truth_sequence.txt and P_examples.png.
int runSynth(const QStringList& args);

}  // namespace lintra::cli
