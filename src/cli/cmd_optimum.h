#pragma once

#include <QJsonObject>
#include <QStringList>

namespace lintra {
class Environment;
class Grammar2D;
}  // namespace lintra

namespace lintra::cli {

// lintra-cli optimum --image IMG [--grammar G] --reward KIND [--model F | --examples LABELIMG]
// --out P: the exact best parse of a grammar whose rules are deterministic given the leaf,
// written as P_sequence.txt (replay file), P_labels.png, P_best.png and P_optimum.json.
int runOptimum(const QStringList& args);

// What `parse --optimum` records in its summary: the exact optimum of the environment's image,
// grammar and reward, and the ratio of `best_return` to it ("return_over_optimum", null when the
// optimum is not positive), or "error" with the reason the optimum cannot be computed.
QJsonObject optimumForSummary(const Grammar2D& grammar,
                              const Environment& environment,
                              double best_return);

}  // namespace lintra::cli
