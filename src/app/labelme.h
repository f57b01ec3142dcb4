#pragma once

// LabelMe annotation files: a parse written as one polygon per element, so that a person can
// correct it in that tool, and such a file read back as painted examples a GMM learns from.
//
// Points follow LabelMe's own mask conversion: a vertex (x, y) is the centre of pixel (x, y) of
// the annotated image (origin top-left), and a polygon covers the pixels whose centres lie in it
// or on its edges. An element covering pixels x0 … x1 is the polygon with corners at x0 and x1.

#include <QJsonObject>
#include <QString>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "app/facade_elements.h"
#include "grammar/color.h"
#include "numeric/array.h"

namespace lintra {

// One shape of an annotation, as the tool writes it.
struct LabelMeShape {
  std::string label;
  std::string shapeType;            // "polygon" or "rectangle" (two opposite corners)
  std::vector<cv::Point2d> points;  // pixels of the annotated image, see above
};

struct LabelMeAnnotation {
  std::string imagePath;             // as written: relative to the annotation file's folder
  cv::Size imageSize;                // imageWidth, imageHeight
  std::vector<LabelMeShape> shapes;  // painted in order, later over earlier
};

// The elements as an annotation of the image they were parsed from, at that image's size (the
// original, not the size parsed): one four-corner polygon per element, labelled with its class.
// `image_path` is written as given.
QJsonObject labelMeFromElements(const FacadeElements& facade, const QString& image_path);

// The annotation in `path`. Throws std::runtime_error naming the file and the key at fault when
// it is no LabelMe file or a shape is of a type without an area (a line, a point).
LabelMeAnnotation readLabelMe(const std::string& path);

// The annotation painted as examples in the class colours of `classes`, on black, at `size`:
// (width, height, 3) RGB. Throws std::runtime_error naming `path` (the file it came from) when
// the annotation is of an image of another size, or when labels are no class of `classes`
// (every such label named, and the classes there are).
Array<unsigned char> paintLabelMe(const LabelMeAnnotation& annotation,
                                  const ClassMap& classes,
                                  cv::Size size,
                                  const std::string& path);

// True for a name ending in ".json" (any case): a LabelMe annotation rather than a picture.
bool isLabelMeFileName(const std::string& path);

// Painted examples for an image of `size` from a picture of strokes in class colours or from a
// LabelMe annotation (by the name, isLabelMeFileName), as the window, parse and optimum take
// them. Throws what loadArray or readLabelMe and paintLabelMe throw.
Array<unsigned char> loadPaintedExamples(const std::string& path,
                                         const ClassMap& classes,
                                         cv::Size size);

// The examples for `stem` in folder `dir` as batch looks for them: a picture <stem>_examples.*,
// an annotation <stem>_examples.json or <stem>.json (the name the LabelMe tool gives the
// annotation of <stem>.jpg), a picture <stem>.*, the first found; empty when there is none.
std::string findExamplesFile(const std::string& dir, const std::string& stem);

}  // namespace lintra
