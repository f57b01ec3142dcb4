#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli train-cnn --images DIR --labels DIR --grammar G --out MODEL [--epochs N]
// [--height H] [--threads T] [--seed S] [--val DIR | --val-share F] [--balance B] ...
// Trains the network the "cnn" reward reads; writes MODEL (at every new best epoch),
// MODEL-stem_training.csv and MODEL-stem_training.png. In a build without the network it fails
// saying how to enable it.
int runTrainCnn(const QStringList& args);

}  // namespace lintra::cli
