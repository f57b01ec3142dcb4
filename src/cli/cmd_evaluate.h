#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli evaluate --grammar G --truth (FILE|DIR) --pred (FILE|DIR) [--out P]: confusion
// matrix, per-class recall and IoU, pixel accuracy and mean IoU of predicted label images
// against truth label images; with --out also P.csv, P.json and P_confusion.png.
int runEvaluate(const QStringList& args);

}  // namespace lintra::cli
