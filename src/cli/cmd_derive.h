#pragma once

#include <QCommandLineParser>
#include <QStringList>
#include <optional>
#include <string>

namespace lintra {
class Kernel2D;
}

namespace lintra::cli {

class Subcommand;

// lintra-cli derive --grammar G --sequence "i j k ..." (--image IMG | --canvas WxH) --out P:
// applies rule indexes of the expanded grammar to the whole image (or a blank canvas) and writes
// P.png, P_labels.png, P_tree.dot, P_tree.txt and P_leaves.txt.
int runDerive(const QStringList& args);

// Options shared by derive and replay: --out, --alpha, --no-outlines.
struct DerivationOutput {
  std::string prefix;
  double alpha = 0.5;  // weight of the segmentation over the image in P.png, in [0, 1]
  bool outlines = true;
};
void addOutputOptions(QCommandLineParser& parser);
// Reads the output options. Returns the exit status when one is wrong (the message is on
// standard error), nothing when all are fine.
std::optional<int> readOutputOptions(const Subcommand& cmd, DerivationOutput& output);

// Writes the kernel's derivation as the five files of `output.prefix` (creating a missing
// folder). Returns the exit status; a failure is reported on standard error.
int writeDerivation(Kernel2D& kernel, const DerivationOutput& output, const Subcommand& cmd);

}  // namespace lintra::cli
