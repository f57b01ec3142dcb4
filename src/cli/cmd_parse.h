#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli parse --image IMG [--grammar G] --reward KIND [--model F | --examples LABELIMG]
// [--episodes N] [--seed S] [--constraint CLASS:X,Y,W,H ...] [--rectify CORNERS] [--agent A]
// [--policy P] [--schedule K] --out P: the learning run, with every result file of the window
// plus P_sequence.txt, P_labels.png, P_returns.csv, P_returns.png and P_summary.json.
int runParse(const QStringList& args);

}  // namespace lintra::cli
