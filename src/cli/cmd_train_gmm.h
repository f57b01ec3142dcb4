#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli train-gmm --images DIR --labels DIR --grammar G --out F: learns one colour mixture
// per class of the grammar from label images and writes the model file with class names.
int runTrainGmm(const QStringList& args);

// The body of train-gmm and train-forest: `forest` selects the model.
int runTrainModel(const QStringList& args, bool forest);

}  // namespace lintra::cli
