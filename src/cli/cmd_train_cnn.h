#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli train-cnn --images DIR --labels DIR --grammar G --out MODEL [--epochs N]
// [--height H] [--threads T] [--seed S] [--val DIR | --val-share F] [--balance B] ...
// Trains the network the "cnn" reward reads; writes MODEL (at every new best epoch),
// MODEL-stem_training.csv and MODEL-stem_training.png. In a build without the network it fails
// saying how to enable it.
int runTrainCnn(const QStringList& args);

// lintra-cli calibrate-cnn --model MODEL --images DIR --labels DIR --grammar G --out MODEL2
// [--mirror | --no-mirror]: refits MODEL's class offsets on labelled photos (its other settings
// kept) and writes the result to MODEL2.
int runCalibrateCnn(const QStringList& args);

}  // namespace lintra::cli
