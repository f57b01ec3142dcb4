#include "cli/cmd_rectify.h"

#include <QCommandLineParser>
#include <iostream>

#include "app/rectification.h"
#include "cli/cli_common.h"

namespace lintra::cli {

int runRectify(const QStringList& args) {
  Subcommand cmd(
      "rectify",
      "Maps the quadrilateral of four facade corners onto an upright rectangle whose longer side "
      "is 1024 pixels, and writes it as P_rectification.png.");
  QCommandLineParser& parser = cmd.parser();
  parser.addPositionalArgument("IMG", "Image to rectify.");
  parser.addOption({"corners",
                    "Corners in pixels (origin top-left): top-left, top-right, bottom-right, "
                    "bottom-left.",
                    "\"x1,y1 x2,y2 x3,y3 x4,y4\""});
  addOutOption(parser);
  if (const auto status = cmd.parse(args, /*allow_positionals=*/true)) return *status;
  if (parser.positionalArguments().size() != 1 || !cmd.missing({"corners", "out"}).empty()) {
    return cmd.usage("expected IMG, --corners and --out P (see --help)");
  }
  try {
    const Corners corners = cornersOption(parser, "corners");
    const std::string out =
        rectifyFile(parser.positionalArguments().front().toStdString(), corners, cmd.value("out"));
    std::cout << "Rectified image written to " << out << "\n";
  } catch (const CommandFailure& e) {
    return cmd.fail(e.what());
  } catch (const RectificationError& e) {
    return cmd.fail(e.what());
  }
  return kExitOk;
}

}  // namespace lintra::cli
