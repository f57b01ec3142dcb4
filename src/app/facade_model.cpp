/*
 * Turns the parsed façade elements into a metric 3D mesh and writes that mesh as text in two
 * formats. facadeMesh cuts the picture into a grid along the edges of windows and doors, makes
 * quads for wall, panes and reveals, and chains the wall's boundary edges into rings. facadeObj
 * walks the finished mesh and refers to materials by the names facadeMtl defines, so the two must
 * agree on them. facadeCityGml builds its own mesh, takes wall polygons and reveals from it, but
 * goes back to the elements for the openings. Both paths share MetreScale for coordinates and
 * materialOf for what counts as an opening.
 */
#include "app/facade_model.h"

#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <sstream>

namespace lintra {

namespace {

// Pixels of the parsed picture in metres on the wall (y up from the bottom edge).
class MetreScale {
 public:
  MetreScale(const FacadeElements& facade, double width_metres) : height_(facade.size.height) {
    // A scale that is zero or negative counts as 1, so the divisions below stay defined when the
    // elements carry no usable scale.
    const double sx = facade.scale.scaleX() > 0 ? facade.scale.scaleX() : 1.0;
    const double sy = facade.scale.scaleY() > 0 ? facade.scale.scaleY() : 1.0;
    const int original =
        facade.scale.original().width > 0 ? facade.scale.original().width : facade.size.width;
    // Metres per pixel of the original picture, whose pixels are square.
    const double per_pixel = width_metres / original;
    // The scale runs from original to parsed pixels, so dividing by it gives metres per parsed
    // pixel. With an original 2000 wide, a scale of 0.5 and a width of 10 m, per_pixel is 0.005
    // and x_ is 0.01, so the 1000 parsed columns span 10 m again. y_ starts from the same
    // per_pixel, which corrects for a parsed image scaled differently along its two axes.
    x_ = per_pixel / sx;
    y_ = per_pixel / sy;
  }
  double x(double column) const { return column * x_; }
  // Rows count downwards and metres upwards: row 0 gives the full height, and the row just past
  // the last one gives 0.
  double y(double row) const { return (height_ - row) * y_; }

 private:
  int height_;
  double x_ = 1.0, y_ = 1.0;
};

// Every class name other than these two becomes wall, so a new kind of opening has to be added
// here. isOpeningClass, the grid lines and the CityGML openings all follow from this choice.
FacadeMesh::Material materialOf(const std::string& class_name) {
  if (class_name == "window") return FacadeMesh::kWindow;
  if (class_name == "door") return FacadeMesh::kDoor;
  return FacadeMesh::kWall;
}

// Windows and doors open the wall.
bool isOpeningClass(const std::string& name) { return materialOf(name) != FacadeMesh::kWall; }

// std::unique drops only neighbouring duplicates, hence the sort first. Edges shared by several
// openings would otherwise produce cells of zero width.
std::vector<int> sortedUnique(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

cv::Vec3d vec(const cv::Point3d& p) { return {p.x, p.y, p.z}; }

// Directed edges between grid points chained into rings; where several leave one point the
// sharpest left turn is taken, so that pieces touching at a corner keep rings of their own.
std::vector<std::vector<int>> chainRings(const std::vector<std::pair<int, int>>& edges,
                                         const std::vector<cv::Point3d>& at) {
  // Maps each point to the edges starting there. A point has more than one where wall pieces meet
  // only at a corner.
  std::multimap<int, std::size_t> leaving;
  for (std::size_t i = 0; i < edges.size(); ++i) leaving.emplace(edges[i].first, i);
  std::vector<bool> used(edges.size(), false);
  const auto direction = [&](std::size_t e) {
    const cv::Point3d d = at[edges[e].second] - at[edges[e].first];
    return std::atan2(d.y, d.x);
  };
  std::vector<std::vector<int>> rings;
  for (std::size_t start = 0; start < edges.size(); ++start) {
    if (used[start]) continue;
    std::vector<int> ring;
    std::size_t e = start;
    // Follows edges until no unused one leaves the end point. `next` then still equals `e`, which
    // is already marked, and the loop stops. Each edge adds only its start point, so the first
    // point is not repeated at the end.
    while (!used[e]) {
      used[e] = true;
      ring.push_back(edges[e].first);
      const double heading = direction(e);
      std::size_t next = e;
      // Lower than any turn, which lies between -pi and pi after the wrapping below, so the first
      // unused edge is always accepted.
      double best = -10.0;
      const auto [first, last] = leaving.equal_range(edges[e].second);
      for (auto it = first; it != last; ++it) {
        if (used[it->second]) continue;
        // The raw difference can leave that range: from a heading of pi (left) to -pi/2 (down) it
        // is -3pi/2, which wraps to pi/2, a left turn.
        double turn = direction(it->second) - heading;  // to the left is positive
        while (turn <= -std::numbers::pi) turn += 2 * std::numbers::pi;
        while (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
        if (turn > best) best = turn, next = it->second;
      }
      e = next;
    }
    // Points where the outline goes straight on carry nothing.
    std::vector<int> corners;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const cv::Point3d& a = at[ring[(i + ring.size() - 1) % ring.size()]];
      const cv::Point3d& b = at[ring[i]];
      const cv::Point3d& c = at[ring[(i + 1) % ring.size()]];
      // The cross product of the incoming and outgoing sides is zero on a straight run. The
      // indexes wrap around, so the point where the walk happened to start is tested like the
      // others and goes too if it is no corner.
      const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
      if (std::abs(cross) > 1e-12) corners.push_back(ring[i]);
    }
    rings.push_back(std::move(corners));
  }
  return rings;
}

// Twice the signed area of a ring in the wall plane: positive counter-clockwise.
double signedArea(const std::vector<int>& ring, const std::vector<cv::Point3d>& at) {
  // Shoelace sum. The unit square taken counter-clockwise from the origin gives 0 + 1 + 1 + 0 = 2;
  // the other way round it gives -2. Callers use only the sign, so the factor of two is left in.
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const cv::Point3d& a = at[ring[i]];
    const cv::Point3d& b = at[ring[(i + 1) % ring.size()]];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// Even-odd test: counts the sides that a ray from `p` towards larger x crosses.
bool insideRing(const cv::Point2d& p,
                const std::vector<int>& ring,
                const std::vector<cv::Point3d>& at) {
  bool inside = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const cv::Point3d& a = at[ring[i]];
    const cv::Point3d& b = at[ring[j]];
    // The first condition holds only when the side's ends lie on different sides of p.y, so the
    // division never sees equal heights. Comparing strictly at both ends also counts a corner
    // shared by two sides consistently.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

// Fixed notation with at most six decimals and no trailing zeros: 12.5 stays "12.5" and 100
// becomes "100". The decimal point stops the trimming before the zeros of the whole part. Tiny
// negative values round to "-0", which is written as "0".
std::string number(double v) {
  std::ostringstream out;
  out.precision(6);
  out << std::fixed << v;
  std::string s = out.str();
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

}  // namespace

FacadeMesh facadeMesh(const FacadeElements& facade, const FacadeModelOptions& options) {
  const cv::Size size = facade.size;
  const cv::Rect picture(cv::Point(0, 0), size);
  const MetreScale metres(facade, options.widthMetres);
  // The picture's borders are always grid lines, so the cells cover it completely even when there
  // are no openings. Only openings add further lines, and boxes are clipped first so that no line
  // falls outside the picture.
  std::vector<int> xs = {0, size.width}, ys = {0, size.height};
  for (const FacadeElement& e : facade.elements) {
    const cv::Rect r = e.box & picture;
    if (!isOpeningClass(e.className) || r.empty()) continue;
    xs.insert(xs.end(), {r.x, r.x + r.width});
    ys.insert(ys.end(), {r.y, r.y + r.height});
  }
  xs = sortedUnique(xs);
  ys = sortedUnique(ys);
  const int nx = static_cast<int>(xs.size()) - 1, ny = static_cast<int>(ys.size()) - 1;

  // What each cell shows: the last element over its centre, as the label image is painted. Its
  // first pixel would not do: a box shares its edge lines with its neighbours, painted later.
  // Every edge of an opening is a grid line, so a cell lies wholly inside or outside each one.
  const auto cell = [&](int i, int j) {
    // Beyond the picture counts as wall. An opening that reaches the border therefore gets a
    // reveal there too.
    if (i < 0 || j < 0 || i >= nx || j >= ny) return FacadeMesh::kWall;
    const double x = 0.5 * (xs[i] + xs[i + 1]), y = 0.5 * (ys[j] + ys[j + 1]);
    FacadeMesh::Material shown = FacadeMesh::kWall;
    for (const FacadeElement& e : facade.elements) {
      if (x >= e.box.x && x < e.box.x + e.box.width && y >= e.box.y && y < e.box.y + e.box.height) {
        shown = materialOf(e.className);
      }
    }
    return shown;
  };
  const auto opened = [&](int i, int j) { return cell(i, j) != FacadeMesh::kWall; };

  FacadeMesh mesh;
  mesh.width = metres.x(size.width);
  mesh.height = metres.y(0);
  // Index of the mesh vertex at each grid point, on the wall plane and on the recessed plane, or
  // -1 while it has none. Vertices are made on first use and then shared by all faces meeting
  // there, which is what lets chainRings join edges by index.
  std::vector<int> front((nx + 1) * (ny + 1), -1), back((nx + 1) * (ny + 1), -1);
  const auto vertex = [&](int i, int j, bool recessed) {
    int& index = (recessed ? back : front)[j * (nx + 1) + i];
    if (index < 0) {
      index = static_cast<int>(mesh.vertices.size());
      mesh.vertices.emplace_back(
          metres.x(xs[i]), metres.y(ys[j]), recessed ? -options.recessMetres : 0.0);
      // Must grow in step with `vertices`, because facadeObj uses one index for both. A recessed
      // point gets the same picture position as the wall point in front of it.
      mesh.texture.emplace_back(static_cast<double>(xs[i]) / size.width,
                                1.0 - static_cast<double>(ys[j]) / size.height);
    }
    return index;
  };
  // A quad facing `normal`, its corners reordered when given the other way round.
  const auto quad = [&](std::array<int, 4> v, FacadeMesh::Material m, const cv::Vec3d& normal) {
    // The cross product of two sides from the first corner shows which way the given order faces.
    // Reversing the list flips that while neighbouring corners stay neighbours.
    const cv::Vec3d a = vec(mesh.vertices[v[0]]);
    const cv::Vec3d turn = (vec(mesh.vertices[v[1]]) - a).cross(vec(mesh.vertices[v[2]]) - a);
    if (turn.dot(normal) < 0) std::reverse(v.begin(), v.end());
    mesh.faces.push_back({v, m, normal});
  };

  std::vector<std::pair<int, int>> outline_edges;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const bool recessed = opened(i, j);
      // Grid corners bottom-left, bottom-right, top-right, top-left (row j + 1 is the lower).
      const std::array<std::pair<int, int>, 4> corners = {
          {{i, j + 1}, {i + 1, j + 1}, {i + 1, j}, {i, j}}};
      std::array<int, 4> v{};
      for (int k = 0; k < 4; ++k) v[k] = vertex(corners[k].first, corners[k].second, recessed);
      quad(v, recessed ? cell(i, j) : FacadeMesh::kWall, {0, 0, 1});
      // The sides: bottom, right, top, left, each from corner k to k + 1 (counter-clockwise),
      // with the neighbour across it and the way into this cell.
      const std::array<std::pair<int, int>, 4> across = {
          {{i, j + 1}, {i + 1, j}, {i, j - 1}, {i - 1, j}}};
      const std::array<cv::Vec3d, 4> inward = {{{0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}}};
      for (int k = 0; k < 4; ++k) {
        const auto [a_i, a_j] = corners[k];
        const auto [b_i, b_j] = corners[(k + 1) % 4];
        const bool other_opened = opened(across[k].first, across[k].second);
        // Wall cells contribute the outline and opened cells the reveals, so each edge between the
        // two is handled once for each purpose. Edges between two wall cells, or between two
        // opened ones such as a window beside a door, yield neither.
        if (!recessed) {
          // The wall on the left of its outline's edges.
          if (other_opened || across[k].first < 0 || across[k].first >= nx ||
              across[k].second < 0 || across[k].second >= ny) {
            outline_edges.emplace_back(vertex(a_i, a_j, false), vertex(b_i, b_j, false));
          }
        } else if (!other_opened) {
          quad({vertex(a_i, a_j, false),
                vertex(b_i, b_j, false),
                vertex(b_i, b_j, true),
                vertex(a_i, a_j, true)},
               FacadeMesh::kReveal,
               inward[k]);
        }
      }
    }
  }
  // For a picture of 100 x 80 pixels with one window at columns 20 to 50 and rows 10 to 40, the
  // grid has 3 x 3 cells: 8 wall quads, 1 pane and 4 reveals. The 12 border edges chain into one
  // ring reduced to 4 corners, and the 4 edges around the window into a clockwise ring.
  mesh.outlines = chainRings(outline_edges, mesh.vertices);
  return mesh;
}

std::string facadeObj(const FacadeMesh& mesh, const std::string& mtl_name) {
  // Indexed by FacadeMesh::Material, so the order must follow the enum. The names must also match
  // the newmtl entries of facadeMtl.
  static const char* const kNames[] = {"wall", "window", "door", "reveal"};
  std::ostringstream out;
  out << "# Lintra facade: " << number(mesh.width) << " m x " << number(mesh.height)
      << " m, x right, y up, z out of the wall\n";
  out << "mtllib " << mtl_name << "\n";
  out << "o facade\n";
  for (const cv::Point3d& v : mesh.vertices) {
    out << "v " << number(v.x) << ' ' << number(v.y) << ' ' << number(v.z) << "\n";
  }
  for (const cv::Point2d& t : mesh.texture)
    out << "vt " << number(t.x) << ' ' << number(t.y) << "\n";
  // Faces share a handful of directions, so each distinct normal is written once. Exact comparison
  // is enough because facadeMesh assigns them from constants, not from computed values.
  std::vector<cv::Vec3d> normals;
  std::vector<int> normal_of(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const auto it = std::find(normals.begin(), normals.end(), mesh.faces[f].normal);
    // Taken before the push: for a new normal the search ends at end(), whose offset is the index
    // the normal is about to get.
    normal_of[f] = static_cast<int>(it - normals.begin());
    if (it == normals.end()) normals.push_back(mesh.faces[f].normal);
  }
  for (const cv::Vec3d& n : normals) {
    out << "vn " << number(n[0]) << ' ' << number(n[1]) << ' ' << number(n[2]) << "\n";
  }
  // Faces grouped by material: one usemtl each.
  for (int m = FacadeMesh::kWall; m <= FacadeMesh::kReveal; ++m) {
    // The group header waits for the first face of the material, so a façade without doors has no
    // empty door group.
    bool named = false;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      const FacadeMesh::Face& face = mesh.faces[f];
      if (face.material != m) continue;
      if (!named) out << "g " << kNames[m] << "\nusemtl " << kNames[m] << "\n";
      named = true;
      out << "f";
      // OBJ counts from 1.
      for (const int v : face.vertices) {
        // Position / texture / normal. The first two are the same number because the mesh keeps
        // one texture point per vertex.
        out << ' ' << v + 1 << '/' << v + 1 << '/' << normal_of[f] + 1;
      }
      out << "\n";
    }
  }
  return out.str();
}

std::string facadeMtl(const std::string& texture) {
  std::ostringstream out;
  out << "# Lintra facade materials\n";
  for (const char* name : {"wall", "window", "door"}) {
    // White diffuse colour leaves the picture's own colours unchanged, as map_Kd is multiplied by
    // Kd. Without a texture these materials are plain white.
    out << "newmtl " << name << "\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nd 1\nillum 1\n";
    if (!texture.empty()) out << "map_Kd " << texture << "\n";
    out << "\n";
  }
  // No texture here: the front and back corners of a reveal share their picture positions, so it
  // would only smear one line of pixels across its depth.
  out << "newmtl reveal\nKa 0.6 0.6 0.6\nKd 0.6 0.6 0.6\nKs 0 0 0\nd 1\nillum 1\n";
  return out.str();
}

namespace {

// These strings serve both to declare the prefixes and to write elements and attributes. The
// writer matches them by value, so a differing spelling would not use the declared prefix.
constexpr const char* kCore = "http://www.opengis.net/citygml/2.0";
constexpr const char* kBuilding = "http://www.opengis.net/citygml/building/2.0";
constexpr const char* kGml = "http://www.opengis.net/gml";
constexpr const char* kXsi = "http://www.w3.org/2001/XMLSchema-instance";

// Mesh coordinates (x along, y up, z out) in the model's (x along, y into the building, z up).
cv::Point3d modelFromMesh(const cv::Point3d& p) { return {p.x, -p.z, p.y}; }

// Writes GML geometry to an XML writer it does not own, which must outlive it. Elements are opened
// and closed on that shared writer, so each call has to leave the nesting as its caller expects.
class GmlWriter {
 public:
  explicit GmlWriter(QXmlStreamWriter& xml) : xml_(xml) {}

  // `points` must not be empty, as indexes are taken modulo its size.
  void ring(const char* role, const std::vector<cv::Point3d>& points) {
    xml_.writeStartElement(kGml, role);
    xml_.writeStartElement(kGml, "LinearRing");
    QString list;
    // Closed: the first point once more at the end.
    for (std::size_t i = 0; i <= points.size(); ++i) {
      // The change of axes is a pure rotation, so a ring counter-clockwise from the front stays
      // so: (1, 2, -0.2) becomes (1, 0.2, 2).
      const cv::Point3d p = modelFromMesh(points[i % points.size()]);
      list += QString::fromStdString((i == 0 ? "" : " ") + number(p.x) + " " + number(p.y) + " " +
                                     number(p.z));
    }
    xml_.writeStartElement(kGml, "posList");
    xml_.writeAttribute("srsDimension", "3");
    xml_.writeCharacters(list);
    xml_.writeEndElement();
    xml_.writeEndElement();
    xml_.writeEndElement();
  }

  void polygon(const std::vector<cv::Point3d>& exterior,
               const std::vector<std::vector<cv::Point3d>>& interiors = {}) {
    xml_.writeStartElement(kGml, "surfaceMember");
    xml_.writeStartElement(kGml, "Polygon");
    xml_.writeAttribute(kGml, "id", id("poly"));
    ring("exterior", exterior);
    for (const auto& hole : interiors) ring("interior", hole);
    xml_.writeEndElement();
    xml_.writeEndElement();
  }

  // Opens two elements that endMultiSurface closes; polygons go between the two calls.
  void startMultiSurface() {
    xml_.writeStartElement(kBuilding, "lod3MultiSurface");
    xml_.writeStartElement(kGml, "MultiSurface");
  }
  void endMultiSurface() {
    xml_.writeEndElement();
    xml_.writeEndElement();
  }

  // One counter serves all kinds, so ids are unique within the document as long as a single
  // GmlWriter writes it: lintra_building_1, lintra_wall_2, lintra_poly_3.
  QString id(const char* kind) { return QString("lintra_%1_%2").arg(kind).arg(++count_); }

 private:
  QXmlStreamWriter& xml_;
  int count_ = 0;
};

}  // namespace

QString facadeCityGml(const FacadeElements& facade, const FacadeModelOptions& options) {
  const FacadeMesh mesh = facadeMesh(facade, options);
  const MetreScale metres(facade, options.widthMetres);
  const auto points = [&](const std::vector<int>& ring) {
    std::vector<cv::Point3d> p;
    for (const int v : ring) p.push_back(mesh.vertices[v]);
    return p;
  };

  QString out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  // Namespaces declared before the first start element end up on that element, so the root carries
  // all four prefixes for its descendants.
  xml.writeNamespace(kCore, "core");
  xml.writeNamespace(kBuilding, "bldg");
  xml.writeNamespace(kGml, "gml");
  xml.writeNamespace(kXsi, "xsi");
  xml.writeStartElement(kCore, "CityModel");
  xml.writeAttribute(
      kXsi,
      "schemaLocation",
      QString("%1 http://schemas.opengis.net/citygml/building/2.0/building.xsd").arg(kBuilding));
  xml.writeTextElement(
      kGml,
      "name",
      QString::fromStdString(facade.image.empty() ? "facade" : "facade of " + facade.image));
  xml.writeStartElement(kGml, "boundedBy");
  xml.writeStartElement(kGml, "Envelope");
  xml.writeAttribute("srsDimension", "3");
  xml.writeTextElement(kGml, "lowerCorner", "0 0 0");
  // In the model's axes: the depth runs from the wall plane at y 0 to the panes at y = recess.
  xml.writeTextElement(
      kGml,
      "upperCorner",
      QString::fromStdString(number(mesh.width) + " " + number(options.recessMetres) + " " +
                             number(mesh.height)));
  xml.writeEndElement();
  xml.writeEndElement();

  GmlWriter gml(xml);
  xml.writeStartElement(kCore, "cityObjectMember");
  xml.writeStartElement(kBuilding, "Building");
  xml.writeAttribute(kGml, "id", gml.id("building"));
  // Left out when no floor holds a window or a door, rather than stating zero storeys.
  if (const int floors = measureFacade(facade).floors; floors > 0) {
    xml.writeTextElement(kBuilding, "storeysAboveGround", QString::number(floors));
  }
  xml.writeStartElement(kBuilding, "boundedBy");
  xml.writeStartElement(kBuilding, "WallSurface");
  xml.writeAttribute(kGml, "id", gml.id("wall"));
  gml.startMultiSurface();
  // Every outer edge with the holes that lie inside it.
  std::vector<const std::vector<int>*> holes;
  // Holes are gathered first because a ring's position in `outlines` says nothing about which
  // outer edge it belongs to. The pointers stay valid since the mesh is const.
  for (const auto& ring : mesh.outlines) {
    if (signedArea(ring, mesh.vertices) < 0) holes.push_back(&ring);
  }
  for (const auto& ring : mesh.outlines) {
    if (signedArea(ring, mesh.vertices) <= 0) continue;
    std::vector<std::vector<cv::Point3d>> inside;
    for (const std::vector<int>* hole : holes) {
      // A corner of a hole may lie on the outer edge; the middle of its first side does not.
      const cv::Point3d& a = mesh.vertices[(*hole)[0]];
      const cv::Point3d& b = mesh.vertices[(*hole)[1]];
      const cv::Point3d mid = (a + b) * 0.5;
      const cv::Point3d left(-(b.y - a.y), b.x - a.x, 0);  // the wall's side of the edge
      const double n = std::hypot(left.x, left.y);
      // Steps a micrometre off the hole's side into the wall around it. For a side from (2, 1) up
      // to (2, 3), `left` is (-2, 0) and the probe is (1.999999, 2).
      const cv::Point2d probe(mid.x + left.x / n * 1e-6, mid.y + left.y / n * 1e-6);
      if (insideRing(probe, ring, mesh.vertices)) inside.push_back(points(*hole));
    }
    gml.polygon(points(ring), inside);
  }
  // Only reveals are taken from the faces: the wall is already written as whole polygons from the
  // outlines, and the panes follow as openings.
  for (const FacadeMesh::Face& f : mesh.faces) {
    if (f.material == FacadeMesh::kReveal) {
      gml.polygon(points(std::vector<int>(f.vertices.begin(), f.vertices.end())));
    }
  }
  // Closes the geometry but not the WallSurface, so the openings written next become its children.
  gml.endMultiSurface();
  const cv::Rect picture(cv::Point(0, 0), facade.size);
  // Panes come from the elements and not from the mesh, where grid lines of other openings may
  // have cut one window into several quads. This keeps one Window or Door per element.
  for (const FacadeElement& e : facade.elements) {
    const cv::Rect r = e.box & picture;
    if (!isOpeningClass(e.className) || r.empty()) continue;
    const double z = -options.recessMetres;
    const double left = metres.x(r.x), right = metres.x(r.x + r.width);
    // The bottom comes from the larger row, since metres.y turns rows upside down. The corners
    // below then run counter-clockwise seen from the front, like the wall.
    const double bottom = metres.y(r.y + r.height), top = metres.y(r.y);
    xml.writeStartElement(kBuilding, "opening");
    const bool door = materialOf(e.className) == FacadeMesh::kDoor;
    xml.writeStartElement(kBuilding, door ? "Door" : "Window");
    xml.writeAttribute(kGml, "id", gml.id(door ? "door" : "window"));
    gml.startMultiSurface();
    gml.polygon({{left, bottom, z}, {right, bottom, z}, {right, top, z}, {left, top, z}});
    gml.endMultiSurface();
    xml.writeEndElement();
    xml.writeEndElement();
  }
  xml.writeEndElement();  // WallSurface
  xml.writeEndElement();  // boundedBy
  xml.writeEndElement();  // Building
  xml.writeEndElement();  // cityObjectMember
  xml.writeEndElement();  // CityModel
  xml.writeEndDocument();
  return out;
}

}  // namespace lintra
