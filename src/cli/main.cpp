#include "cli/commands.h"

int main(int argc, char** argv) {
  lintra::cli::handOverToNetworkProgram(argc, argv);
  return lintra::cli::runMain(argc, argv, nullptr);
}
