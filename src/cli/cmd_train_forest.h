#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli train-forest --images DIR --labels DIR --grammar G --out F [--trees N --depth D]:
// grows a randomized forest over patches of labelled pixels and writes the forest file.
int runTrainForest(const QStringList& args);

}  // namespace lintra::cli
