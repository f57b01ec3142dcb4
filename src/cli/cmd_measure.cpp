#include "cli/cmd_measure.h"

#include <QJsonDocument>
#include <iostream>

#include "app/facade_elements.h"
#include "cli/cli_common.h"
#include "cli/exit_status.h"
#include "numeric/atomic_file.h"

namespace lintra::cli {

int runMeasure(const QStringList& args) {
  Subcommand cmd("measure",
                 "Measures the facade a parse describes from its elements file (P_elements.json): "
                 "area per class, window-to-wall ratio, floors, windows per floor, window width, "
                 "height and spacing, overall and per floor, in pixels of the parsed image.");
  QCommandLineParser& parser = cmd.parser();
  addElementsArgument(parser);
  parser.addOption({"out", "Write the measures to F instead of printing them.", "F"});
  if (const auto done = cmd.parse(args, true)) return *done;
  const std::string elements_file = elementsArgument(parser);
  if (elements_file.empty()) return cmd.usage("one elements file is required (see --help)");
  try {
    const FacadeMeasures measures = measureFacade(readFacadeElements(elements_file));
    const QByteArray json = QJsonDocument(measures.toJson()).toJson();
    if (cmd.isSet("out")) {
      writeFileAtomically(
          cmd.value("out"),
          std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
    } else {
      std::cout << json.constData();
    }
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  return kExitOk;
}

}  // namespace lintra::cli
