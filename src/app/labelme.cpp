/*
 * Converts between parsed facade elements and LabelMe JSON. Going out, element boxes are mapped
 * back to pixels of the original image and written as four-corner polygons. Coming in, readLabelMe
 * checks structure, shape types and point counts, and paintLabelMe relies on those checks when it
 * fills the shapes in class colours. loadPaintedExamples chooses by file name between that path
 * and a plain picture, and findExamplesFile finds the file to load. The functions keep no state
 * between calls.
 */
#include "app/labelme.h"

#include <QFile>
#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>

#include "app/evaluation.h"
#include "numeric/image_convert.h"

namespace lintra {

namespace {

// The version of the tool whose field names are written; readers of older files take them too.
constexpr const char* kLabelMeVersion = "5.4.1";

// Sub-pixel bits of the vertices handed to cv::fillPoly.
constexpr int kShift = 8;

QJsonArray pointJson(double x, double y) { return QJsonArray{x, y}; }

// The set makes the names sorted and free of duplicates, so a message lists each label once
// however many shapes carry it.
std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

}  // namespace

QJsonObject labelMeFromElements(const FacadeElements& facade, const QString& image_path) {
  const ImageScale& scale = facade.scale;
  QJsonArray shapes;
  for (const FacadeElement& e : facade.elements) {
    if (e.box.empty()) continue;
    // The original pixels the label image at the original size fills from this box.
    const cv::Point first = scale.originalFromParsed(e.box.tl());
    // br() lies one past the box, while a polygon's corner is the last pixel covered, hence the
    // step back by one. Corners mapped to x = 10 and x = 15 give a polygon from 10 to 14.
    const cv::Point last = scale.originalFromParsed(e.box.br()) - cv::Point(1, 1);
    // A box whose two corners map to the same original column or row covers no pixel there and is
    // dropped. One pixel across gives last == first and is kept.
    if (last.x < first.x || last.y < first.y) continue;
    shapes.append(QJsonObject{{"label", QString::fromStdString(e.className)},
                              {"points",
                               QJsonArray{pointJson(first.x, first.y),
                                          pointJson(last.x, first.y),
                                          pointJson(last.x, last.y),
                                          pointJson(first.x, last.y)}},
                              {"group_id", QJsonValue::Null},
                              {"description", ""},
                              {"shape_type", "polygon"},
                              {"flags", QJsonObject{}},
                              {"mask", QJsonValue::Null}});
  }
  // A canvas derivation has no original picture: the parsed size is all there is.
  const cv::Size size = scale.original().empty() ? facade.size : scale.original();
  return QJsonObject{{"version", kLabelMeVersion},
                     {"flags", QJsonObject{}},
                     {"shapes", shapes},
                     {"imagePath", image_path},
                     {"imageData", QJsonValue::Null},
                     {"imageHeight", size.height},
                     {"imageWidth", size.width}};
}

LabelMeAnnotation readLabelMe(const std::string& path) {
  const QJsonObject json = readJsonObject(path);
  const auto fault = [&](const std::string& what) {
    return std::runtime_error(path + " is no LabelMe annotation: " + what);
  };
  if (!json.value("shapes").isArray()) throw fault("no \"shapes\" list");
  if (!json.value("imageWidth").isDouble() || !json.value("imageHeight").isDouble()) {
    throw fault("no \"imageWidth\" and \"imageHeight\"");
  }
  LabelMeAnnotation a;
  a.imagePath = json.value("imagePath").toString().toStdString();
  // toInt gives 0 for a number that is not whole, so a width of 640.5 is read as 0 and not
  // rounded.
  a.imageSize = {json.value("imageWidth").toInt(), json.value("imageHeight").toInt()};
  int index = 0;
  for (const QJsonValue& v : json.value("shapes").toArray()) {
    // An entry that is no object becomes an empty one here and is refused just below for its
    // missing label. Shapes are counted from 0 in the messages.
    const QJsonObject o = v.toObject();
    const std::string where = "shape " + std::to_string(index++);
    LabelMeShape s;
    if (!o.value("label").isString()) throw fault(where + " has no \"label\"");
    s.label = o.value("label").toString().toStdString();
    // Files of early versions of the tool leave the type out: their shapes are polygons.
    s.shapeType = o.value("shape_type").toString("polygon").toStdString();
    // Missing points read as an empty list, which the count check below refuses.
    for (const QJsonValue& p : o.value("points").toArray()) {
      const QJsonArray xy = p.toArray();
      if (xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble()) {
        throw fault(where + " has a point that is no [x, y]");
      }
      s.points.emplace_back(xy[0].toDouble(), xy[1].toDouble());
    }
    const std::size_t needed = s.shapeType == "rectangle" ? 2 : 3;
    if (s.shapeType != "polygon" && s.shapeType != "rectangle") {
      throw fault(where + " (\"" + s.label + "\") is a " + s.shapeType +
                  ", which paints no area (polygons and rectangles do)");
    }
    // paintLabelMe reads points[0] and points[1] of a rectangle without checking, so this minimum
    // must hold for every shape returned.
    if (s.points.size() < needed) {
      throw fault(where + " (\"" + s.label + "\") has " + std::to_string(s.points.size()) +
                  " points, a " + s.shapeType + " needs " + std::to_string(needed));
    }
    a.shapes.push_back(std::move(s));
  }
  return a;
}

Array<unsigned char> paintLabelMe(const LabelMeAnnotation& annotation,
                                  const ClassMap& classes,
                                  cv::Size size,
                                  const std::string& path) {
  // Points are absolute pixels and are not rescaled, so both sizes must match exactly.
  if (annotation.imageSize != size) {
    throw std::runtime_error(
        path + " annotates an image of " + std::to_string(annotation.imageSize.width) + "x" +
        std::to_string(annotation.imageSize.height) + " pixels, the image is " +
        std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  std::map<std::string, Color> colours;
  // The map is turned round to look colours up by name. When two colours share a name, emplace
  // keeps the first.
  for (const auto& [colour, name] : classes) colours.emplace(name, colour);
  std::set<std::string> unknown;
  for (const LabelMeShape& s : annotation.shapes) {
    if (colours.count(s.label) == 0) unknown.insert(s.label);
  }
  if (!unknown.empty()) {
    std::set<std::string> known;
    for (const auto& entry : colours) known.insert(entry.first);
    throw std::runtime_error(path + ": labels that are no class of the grammar: " +
                             joined(unknown) + " (its classes: " + joined(known) + ")");
  }
  cv::Mat painted(size, CV_8UC3, cv::Scalar::all(0));
  // Vertices become fixed-point numbers with kShift fractional bits, so positions between pixels
  // survive: 10.5 becomes 10.5 * 256 = 2688. The same shift must go to fillPoly.
  const auto fixed = [](const cv::Point2d& p) {
    return cv::Point(static_cast<int>(std::lround(p.x * (1 << kShift))),
                     static_cast<int>(std::lround(p.y * (1 << kShift))));
  };
  for (const LabelMeShape& s : annotation.shapes) {
    std::vector<cv::Point> corners;
    if (s.shapeType == "rectangle") {
      const cv::Point2d& a = s.points[0];
      const cv::Point2d& b = s.points[1];
      // The corners go round the outline, since taking them in crossing order would fill a bow
      // tie. The two given points may be any opposite pair.
      for (const cv::Point2d& p : {a, cv::Point2d(b.x, a.y), b, cv::Point2d(a.x, b.y)}) {
        corners.push_back(fixed(p));
      }
    } else {
      for (const cv::Point2d& p : s.points) corners.push_back(fixed(p));
    }
    // at() finds every label, because unknown ones have already thrown above.
    const Color& c = colours.at(s.label);
    const std::vector<std::vector<cv::Point>> polygons{corners};
    // LINE_8 draws without smoothing, so edges hold exact class colours and no blends that would
    // match no class.
    cv::fillPoly(painted, polygons, cv::Scalar(c.b, c.g, c.r), cv::LINE_8, kShift);
  }
  return arrayFromMat<unsigned char>(painted);
}

bool isLabelMeFileName(const std::string& path) {
  // Without this, size() - 5 would wrap round for a short name and substr would throw.
  if (path.size() < 5) return false;
  std::string ending = path.substr(path.size() - 5);
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return ending == ".json";
}

Array<unsigned char> loadPaintedExamples(const std::string& path,
                                         const ClassMap& classes,
                                         cv::Size size) {
  // A picture is returned as loaded; classes and size matter only for an annotation.
  if (!isLabelMeFileName(path)) return loadArray<unsigned char>(path);
  return paintLabelMe(readLabelMe(path), classes, size, path);
}

std::string findExamplesFile(const std::string& dir, const std::string& stem) {
  if (std::string found = findImage(dir, stem, {"_examples"}); !found.empty()) return found;
  // Before <stem>.*: in a folder the LabelMe tool annotated, that is the photograph itself.
  for (const char* suffix : {"_examples.json", ".json"}) {
    const std::string candidate = dir + "/" + stem + suffix;
    // Only existence is tested: a .json file that is no annotation is still chosen over a picture
    // <stem>.* and fails later, when it is read.
    if (QFile::exists(QString::fromStdString(candidate))) return candidate;
  }
  return findImage(dir, stem, {""});
}

}  // namespace lintra
