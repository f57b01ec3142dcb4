#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lintra {

// The class priors the per-pixel posteriors of the gmm and rf rewards assume: every class
// equally likely (the scores of a classifier alone), or the class frequencies of the training
// labels the model file stores.
enum class ClassPriors { kEqual, kLearnt };

// "equal", "learnt", in the order of ClassPriors.
const std::vector<std::string>& classPriorsNames();
// The priors of a name of classPriorsNames(); none for another name.
std::optional<ClassPriors> classPriorsFromName(const std::string& name);
std::string toString(ClassPriors priors);

// Priors from label counts: (count + 1) / (total + n), the smoothing the forest's class
// histogram has (its bins start at 1), so that a class the training labels lack stays possible.
std::vector<double> priorsFromCounts(const std::vector<double>& counts);

}  // namespace lintra
