#include "cli/commands.h"

int main(int argc, char** argv) { return lintra::cli::runCli(argc, argv); }
