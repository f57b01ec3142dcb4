#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli batch --images DIR --grammar G --reward KIND [--model F | --examples DIR]
// [--episodes N] [--seed S] [--jobs J] [--shard I/N] [--truth DIR] [--optimum] [--force]
// --out DIR: runs `lintra-cli parse` on every image of a folder, J worker processes at a time,
// each image's results under DIR/<stem>_*; resumable; writes DIR/batch.csv.
int runBatch(const QStringList& args);

}  // namespace lintra::cli
