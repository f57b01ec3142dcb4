#pragma once

#include <QStringList>
#include <string>

#include "grammar/color.h"

namespace lintra::cli {

// lintra-cli train-gmm --images DIR --labels DIR --grammar G --out F: learns one colour mixture
// per class of the grammar from label images and writes the model file with class names.
int runTrainGmm(const QStringList& args);

// Shared by the reward commands: the class map of a grammar file, loaded as the program loads
// it. False (with `failure` set) when the grammar cannot be read or has no coloured class.
bool classMapOfGrammar(const std::string& path, ClassMap* classes, std::string* failure);

// The body of train-gmm and train-forest: `forest` selects the model.
int runTrainModel(const QStringList& args, bool forest);

}  // namespace lintra::cli
