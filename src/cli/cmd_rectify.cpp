#include "cli/cmd_rectify.h"

#include <QCommandLineParser>
#include <iostream>

#include "app/rectification.h"
#include "cli/commands.h"

namespace lintra::cli {

int runRectify(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Maps the quadrilateral of four facade corners onto an upright rectangle whose longer side "
      "is 1024 pixels, and writes it as P_rectification.png.");
  parser.addHelpOption();
  parser.addPositionalArgument("IMG", "Image to rectify.");
  parser.addOption({"corners",
                    "Corners in pixels (origin top-left): top-left, top-right, bottom-right, "
                    "bottom-left.",
                    "\"x1,y1 x2,y2 x3,y3 x4,y4\""});
  parser.addOption({"out", "Output prefix P (a missing folder is created).", "P"});
  if (!parser.parse(args)) {
    std::cerr << "lintra-cli rectify: " << parser.errorText().toStdString() << "\n";
    return kExitUsage;
  }
  if (parser.isSet("help")) {
    std::cout << parser.helpText().toStdString();
    return kExitOk;
  }
  if (parser.positionalArguments().size() != 1 || !parser.isSet("corners") ||
      parser.value("out").isEmpty()) {
    std::cerr << "lintra-cli rectify: expected IMG, --corners and --out P (see --help)\n";
    return kExitUsage;
  }
  try {
    const Corners corners = parseCorners(parser.value("corners").toStdString());
    const std::string out = rectifyFile(parser.positionalArguments().front().toStdString(),
                                        corners,
                                        parser.value("out").toStdString());
    std::cout << "Rectified image written to " << out << "\n";
  } catch (const RectificationError& e) {
    std::cerr << "lintra-cli rectify: " << e.what() << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace lintra::cli
