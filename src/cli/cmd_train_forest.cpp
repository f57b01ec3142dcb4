#include "cli/cmd_train_forest.h"

#include "cli/cmd_train_gmm.h"

namespace lintra::cli {

int runTrainForest(const QStringList& args) { return runTrainModel(args, /*forest=*/true); }

}  // namespace lintra::cli
