#pragma once

#include <QJsonObject>
#include <QString>
#include <map>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "grammar/color.h"
#include "numeric/image_scale.h"

namespace lintra {

class Grammar2D;
class Shape2D;

// A class of the grammar as the elements file lists it.
struct ElementClass {
  std::string name;
  Color color;
};

// An inner node of the derivation: a symbol a rule replaced by smaller shapes. The file lists
// each once, parents first, and elements name the node they were cut from, so that a deep tree
// costs one entry per node instead of one per element and ancestor.
struct ElementNode {
  std::string symbol;
  int symbolId = -1;
  std::string rule;  // the rule applied to it; empty when it cannot be told
  int parent = -1;   // index into FacadeElements::nodes, smaller than its own; -1 for the root
  bool operator==(const ElementNode&) const = default;
};

// A band of rows (a floor) or of columns (a column) of the parsed image, in pixels.
struct ElementBand {
  int start = 0;   // first row or column
  int length = 0;  // rows or columns
  bool operator==(const ElementBand&) const = default;
};

// One terminal shape of a parse.
struct FacadeElement {
  std::string className;
  int symbolId = -1;
  // Pixels of the parsed image, origin top-left, clipped to it: the rectangle the label image
  // fills for this shape (painted in element order, later elements over earlier ones).
  cv::Rect box;
  int parent = -1;  // index into FacadeElements::nodes, -1 when the shape is the whole tree
  int floor = -1;   // index into FacadeElements::floors, -1 when the structure gives none
  int column = -1;  // index into FacadeElements::columns, -1 when none
};

// What P_elements.json holds: the parse as data other tools can read.
struct FacadeElements {
  std::string image;    // the image file parsed
  std::string grammar;  // the grammar file
  cv::Size size;        // of the parsed image; boxes are in its pixels
  ImageScale scale;     // from the original image to the parsed one
  std::vector<ElementClass> classes;
  std::vector<ElementNode> nodes;       // parents before their children
  std::vector<FacadeElement> elements;  // in leaf order
  // Floors from the bottom of the image up, columns from left to right.
  std::vector<ElementBand> floors;
  std::vector<ElementBand> columns;

  // The nodes above `element`, from the root down.
  std::vector<ElementNode> path(const FacadeElement& element) const;

  QJsonObject toJson() const;
  // Reads the current file and the first version (a whole path in every element, whose equal
  // ancestries become one node). Throws std::runtime_error naming the first key missing or of
  // the wrong type.
  static FacadeElements fromJson(const QJsonObject& json);
};

// The elements of a derivation of `grammar`. An element's floor is the row band of the nearest
// shape at or above it that a split along y cut from its parent, that is cut along x further
// down (into bays, windows) and that holds no smaller such band; its column likewise with the
// axes swapped. Without such a shape (sky over the storeys, a pier between bays) it has none.
// Bands are numbered from the bottom up and from left to right.
FacadeElements describeFacade(const Shape2D& derivation,
                              const Grammar2D& grammar,
                              const ImageScale& scale);

// Label-index image of the elements (class index in `classes` + 1, 0 where none), painted as
// the label image of the parse is.
cv::Mat paintElements(const FacadeElements& facade);

// Derived measures of a façade, in pixels of the parsed image.
struct FacadeMeasures {
  struct Spread {
    double mean = 0.0;
    double stddev = 0.0;  // population standard deviation
    int count = 0;
  };
  struct Floor {
    int index = 0;
    int windows = 0;
    Spread windowWidth, windowHeight, windowSpacing;
  };
  std::map<std::string, double> classArea;  // painted pixels per class
  double windowToWall = 0.0;                // window pixels / every labelled pixel but sky
  int floors = 0;                           // floors holding a window or a door
  Spread windowsPerFloor;
  Spread windowWidth, windowHeight;
  Spread windowSpacing;  // gap between neighbouring windows of one floor
  std::vector<Floor> perFloor;

  QJsonObject toJson() const;
};

// Windows are the elements of class "window", doors of class "door", sky of class "sky".
FacadeMeasures measureFacade(const FacadeElements& facade);

// The parse as an SVG picture: `image_href` (a path relative to the SVG file or a URL) at the
// original size under one rectangle per element in its class colour, and a legend.
QString facadeSvg(const FacadeElements& facade, const QString& image_href);

// `target` (named from the working directory) as a link from the folder `file` lies in: how the
// files made from the elements name the picture they are drawn over.
QString linkFrom(const std::string& file, const std::string& target);

// The JSON object in the file at `path`. Throws std::runtime_error naming the file when it cannot
// be read or holds no JSON object.
QJsonObject readJsonObject(const std::string& path);

// The elements file at `path`. Throws std::runtime_error naming the file when it cannot be read
// or is no elements file.
FacadeElements readFacadeElements(const std::string& path);

}  // namespace lintra
