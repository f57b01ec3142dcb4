#include "cli/cmd_export.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <cmath>
#include <iostream>

#include "app/facade_elements.h"
#include "app/facade_model.h"
#include "app/labelme.h"
#include "cli/cli_common.h"
#include "cli/exit_status.h"
#include "numeric/atomic_file.h"

namespace lintra::cli {

namespace {

void write(const std::string& path, const QByteArray& bytes) {
  writeFileAtomically(path,
                      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  std::cout << "Wrote " << path << std::endl;
}

// P for P_elements.json (the name a parse gives it), else the name without its extension.
std::string prefixOf(const std::string& elements_file) {
  const std::string kEnding = "_elements.json";
  if (elements_file.size() > kEnding.size() &&
      elements_file.compare(elements_file.size() - kEnding.size(), kEnding.size(), kEnding) == 0) {
    return elements_file.substr(0, elements_file.size() - kEnding.size());
  }
  const QFileInfo info(QString::fromStdString(elements_file));
  return (info.path() + "/" + info.completeBaseName()).toStdString();
}

// The picture parsed as named in the elements file: from the working directory as the parse
// ran, or else beside the elements file. Empty for a blank canvas or a picture not found.
std::string pictureOf(const FacadeElements& facade, const std::string& elements_file) {
  if (facade.image.empty()) return {};
  const QString image = QString::fromStdString(facade.image);
  if (QFileInfo::exists(image)) return facade.image;
  const QString beside = QFileInfo(QString::fromStdString(elements_file)).dir().filePath(image);
  if (QFileInfo::exists(beside)) return beside.toStdString();
  std::cout << "Warning: the picture " << facade.image << " is not found; the model has no texture"
            << std::endl;
  return {};
}

double metresOption(const QCommandLineParser& parser, const char* name) {
  bool ok = false;
  const double v = parser.value(name).toDouble(&ok);
  if (!ok || !(v > 0) || !std::isfinite(v)) {
    throw CommandFailure(std::string("--") + name + " " + parser.value(name).toStdString() +
                         " is not a positive number of metres");
  }
  return v;
}

}  // namespace

int runExport(const QStringList& args) {
  Subcommand cmd("export",
                 "Exports a parse's elements file (P_elements.json) for other tools: obj, a "
                 "textured 3D model of the facade with windows and doors set back into the wall "
                 "(P.obj and its materials P.mtl); citygml, the facade as the wall surface of a "
                 "CityGML 2.0 building at level of detail 3 with its window and door openings "
                 "(P.gml); labelme, a LabelMe annotation of the image with one polygon per "
                 "element (P_labelme.json), to correct in that tool and give back as --examples.");
  QCommandLineParser& parser = cmd.parser();
  addElementsArgument(parser);
  parser.addOption({"format", "What to write: obj, citygml or labelme.", "FORMAT"});
  parser.addOption({"width-m",
                    "Width of the whole picture on the building, in metres (obj, citygml): the "
                    "model's scale.",
                    "W"});
  parser.addOption({"recess-m",
                    "How far windows and doors sit behind the wall, in metres (obj, citygml; "
                    "default 0.2).",
                    "D",
                    "0.2"});
  parser.addOption({"out", "The file to write (default: P.obj, P.gml or P_labelme.json).", "F"});
  if (const auto done = cmd.parse(args, true)) return *done;
  const std::string elements_file = elementsArgument(parser);
  if (elements_file.empty()) return cmd.usage("one elements file is required (see --help)");
  const std::string format = cmd.value("format");
  if (format != "obj" && format != "citygml" && format != "labelme") {
    return cmd.usage(cmd.isSet("format")
                         ? "--format " + format + " is none of obj, citygml, labelme"
                         : "--format obj|citygml|labelme is required (see --help)");
  }
  const bool model = format != "labelme";
  if (model && !cmd.isSet("width-m")) {
    return cmd.usage("--width-m W is required for a 3D model (see --help)");
  }
  const std::string prefix = prefixOf(elements_file);
  const std::string out = cmd.isSet("out") ? cmd.value("out")
                                           : prefix + (format == "obj"       ? ".obj"
                                                       : format == "citygml" ? ".gml"
                                                                             : "_labelme.json");
  try {
    FacadeModelOptions options;
    if (model) {
      options.widthMetres = metresOption(parser, "width-m");
      options.recessMetres = metresOption(parser, "recess-m");
    }
    const FacadeElements facade = readFacadeElements(elements_file);
    makeOutputFolder(out);
    const std::string picture = pictureOf(facade, elements_file);
    const QString link = picture.empty() ? QString() : linkFrom(out, picture);
    if (format == "labelme") {
      write(out, QJsonDocument(labelMeFromElements(facade, link)).toJson());
    } else if (format == "citygml") {
      write(out, facadeCityGml(facade, options).toUtf8());
    } else {
      const QFileInfo info(QString::fromStdString(out));
      const std::string mtl = (info.path() + "/" + info.completeBaseName() + ".mtl").toStdString();
      const FacadeMesh mesh = facadeMesh(facade, options);
      write(mtl, QByteArray::fromStdString(facadeMtl(link.toStdString())));
      write(out,
            QByteArray::fromStdString(
                facadeObj(mesh, QFileInfo(QString::fromStdString(mtl)).fileName().toStdString())));
      std::cout << mesh.vertices.size() << " vertices, " << mesh.faces.size() << " faces, "
                << mesh.width << " m x " << mesh.height << " m" << std::endl;
    }
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  return kExitOk;
}

}  // namespace lintra::cli
