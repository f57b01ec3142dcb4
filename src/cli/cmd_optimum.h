#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli optimum --image IMG [--grammar G] --reward KIND [--model F | --examples LABELIMG]
// --out P: the exact best parse of a grammar whose rules are deterministic given the leaf,
// written as P_sequence.txt (replay file), P_labels.png, P_best.png and P_optimum.json.
int runOptimum(const QStringList& args);

}  // namespace lintra::cli
