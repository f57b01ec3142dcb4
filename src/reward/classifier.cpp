#include "reward/classifier.h"

namespace lintra {

IClassifier::IClassifier(unsigned int num_classes, int parameter)
    : num_classes_(num_classes),
      class_histogram_(static_cast<int>(num_classes)),
      parameter_(parameter) {
  class_histogram_.fill(1.0);
}

}  // namespace lintra
