#pragma once

// The façade of a parse as a 3D model for modelling and city-model tools: the wall as a plane in
// the picture's place, windows and doors as openings set back into it.

#include <QString>
#include <array>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "app/facade_elements.h"

namespace lintra {

struct FacadeModelOptions {
  double widthMetres = 10.0;  // width of the whole picture on the building, metres
  double recessMetres = 0.2;  // how far windows and doors sit behind the wall plane, metres
};

// The wall and its openings as quadrilaterals. Coordinates in metres: x to the right along the
// wall from its left edge, y up from its bottom edge, z out of the wall (the wall plane at z 0,
// the openings' panes at z = -recess). Every face is ordered counter-clockwise seen from the side
// its normal points to.
struct FacadeMesh {
  enum Material { kWall, kWindow, kDoor, kReveal };
  struct Face {
    std::array<int, 4> vertices;  // indexes into `vertices`
    Material material;
    cv::Vec3d normal;
  };
  std::vector<cv::Point3d> vertices;
  std::vector<cv::Point2d> texture;  // per vertex: where it lies on the picture (0..1, v up)
  std::vector<Face> faces;
  double width = 0.0;   // of the wall, metres
  double height = 0.0;  // of the wall, metres
  // The outline of the wall plane's pieces as rings of vertex indexes (the first not repeated)
  // with the wall on their left seen from the front: an outer edge runs counter-clockwise, the
  // edge of a hole an opening leaves clockwise. A door on the ground is a notch of the outer edge.
  std::vector<std::vector<int>> outlines;
};

// The mesh of a façade. The wall is cut along every edge of an opening into a grid of cells; a
// cell whose centre the last element over it gives to an opening class becomes a pane set back
// by the recess, every other one a piece of the wall plane, and every edge between an opened cell
// and the wall (or the picture's border) a reveal joining the two. Metres are pixels of the
// original picture times width / its width, so the picture keeps its aspect.
FacadeMesh facadeMesh(const FacadeElements& facade, const FacadeModelOptions& options);

// Wavefront OBJ of the mesh, naming the materials of `mtl_name` (a file beside it).
std::string facadeObj(const FacadeMesh& mesh, const std::string& mtl_name);
// Its material library: wall, window and door textured with `texture` (a path relative to the
// MTL file; none when empty), reveals a plain grey.
std::string facadeMtl(const std::string& texture);

// A CityGML 2.0 city model of one building bounded by the façade at level of detail 3: a
// WallSurface whose polygon has the openings as holes (and the reveals as further surfaces),
// holding one Window or Door opening per window or door element, set back by the recess. Local
// coordinates in metres: x along the wall, y into the building, z up; the wall faces -y.
QString facadeCityGml(const FacadeElements& facade, const FacadeModelOptions& options);

}  // namespace lintra
