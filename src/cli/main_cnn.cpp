// lintra-cli-cnn: lintra-cli with the network library, for the commands that need it.

#include "cli/cmd_train_cnn.h"
#include "cli/commands.h"
#include "cnn/cnn_reward.h"

int main(int argc, char** argv) {
  static const lintra::cli::NetworkCommands kNetwork{
      &lintra::registerCnnRewardKind, &lintra::cli::runTrainCnn, &lintra::cli::runCalibrateCnn};
  return lintra::cli::runMain(argc, argv, &kNetwork);
}
