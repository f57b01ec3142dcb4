#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli scores --image IMG --grammar G --reward KIND [--model F] --out P: builds a reward
// and writes its classification (P_classification.png) and one rainbow score map per class
// (P_probas_<class>.png); prints each class's mean score.
int runScores(const QStringList& args);

}  // namespace lintra::cli
