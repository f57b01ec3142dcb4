#include <cstdio>
#include <new>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "numeric/image_file.h"

int main(int argc, char** argv) {
  // A command's own failures are caught by runCommand; this is for the set-up around it.
  try {
    return lintra::cli::runCli(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lintra-cli: %s\n", lintra::kOutOfMemoryMessage);
  }
  return lintra::cli::kExitFailure;
}
