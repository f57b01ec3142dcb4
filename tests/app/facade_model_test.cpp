#include "app/facade_model.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lintra {
namespace {

// A wall of `size` pixels with the given windows and doors over it.
FacadeElements wallWith(cv::Size size,
                        const std::vector<cv::Rect>& windows,
                        const std::vector<cv::Rect>& doors = {},
                        cv::Size original = {}) {
  FacadeElements f;
  f.image = "photo.png";
  f.size = size;
  f.scale = ImageScale::between(original.empty() ? size : original, size);
  f.classes = {
      {"wall", Color(128, 0, 0)}, {"window", Color(0, 0, 128)}, {"door", Color(0, 128, 0)}};
  f.elements.push_back({"wall", -1, cv::Rect(cv::Point(0, 0), size), -1, -1, -1});
  for (const cv::Rect& r : windows) f.elements.push_back({"window", -1, r, -1, -1, -1});
  for (const cv::Rect& r : doors) f.elements.push_back({"door", -1, r, -1, -1, -1});
  return f;
}

struct MeshCase {
  const char* name;
  std::vector<cv::Rect> windows;
  std::vector<cv::Rect> doors;
  std::vector<cv::Rect> wallsAfter;  // wall elements after the openings
  // Worked out by hand from the grid the openings' edges cut the wall into.
  int vertices;
  int wallFaces;
  int panes;
  int reveals;
  int outlines;            // rings of the wall's outline: the outer edge and one per hole
  int outerCorners;        // corners of the outer edge
  double openedPerimeter;  // pixels of edge between an opened part and the rest
};

class FacadeMeshCounts : public ::testing::TestWithParam<MeshCase> {};

double quadArea(const FacadeMesh& mesh, const FacadeMesh::Face& f) {
  const auto p = [&](int k) {
    const cv::Point3d& v = mesh.vertices[f.vertices[k]];
    return cv::Vec3d(v.x, v.y, v.z);
  };
  return 0.5 * cv::norm((p(2) - p(0)).cross(p(3) - p(1)));
}

TEST_P(FacadeMeshCounts, GridOfTheOpeningsGivesTheFacesAndVertices) {
  const MeshCase& c = GetParam();
  // 100 pixels to 5 m: 5 cm a pixel.
  const FacadeModelOptions options{5.0, 0.25};
  FacadeElements facade = wallWith({100, 100}, c.windows, c.doors);
  for (const cv::Rect& r : c.wallsAfter) facade.elements.push_back({"wall", -1, r, -1, -1, -1});
  const FacadeMesh mesh = facadeMesh(facade, options);
  std::map<FacadeMesh::Material, int> count;
  for (const FacadeMesh::Face& f : mesh.faces) ++count[f.material];
  EXPECT_EQ(static_cast<int>(mesh.vertices.size()), c.vertices);
  EXPECT_EQ(mesh.texture.size(), mesh.vertices.size());
  EXPECT_EQ(count[FacadeMesh::kWall], c.wallFaces);
  EXPECT_EQ(count[FacadeMesh::kWindow] + count[FacadeMesh::kDoor], c.panes);
  EXPECT_EQ(count[FacadeMesh::kReveal], c.reveals);
  ASSERT_EQ(static_cast<int>(mesh.outlines.size()), c.outlines);
  EXPECT_EQ(static_cast<int>(mesh.outlines[0].size()), c.outerCorners);
  EXPECT_DOUBLE_EQ(mesh.width, 5.0);
  EXPECT_DOUBLE_EQ(mesh.height, 5.0);

  // What is seen from the front covers the wall once; the reveals line the openings' edges.
  double front = 0.0, panes = 0.0, reveals = 0.0, opened = 0.0;
  for (const FacadeMesh::Face& f : mesh.faces) {
    const double area = quadArea(mesh, f);
    if (f.material == FacadeMesh::kReveal) {
      reveals += area;
      continue;
    }
    front += area;
    if (f.material != FacadeMesh::kWall) panes += area;
  }
  for (const auto& list : {c.windows, c.doors}) {
    for (const cv::Rect& r : list) opened += r.area() * 0.05 * 0.05;
  }
  EXPECT_NEAR(front, 25.0, 1e-9);
  EXPECT_NEAR(panes, opened, 1e-9);
  EXPECT_NEAR(reveals, c.openedPerimeter * 0.05 * 0.25, 1e-9);

  for (const FacadeMesh::Face& f : mesh.faces) {
    // Counter-clockwise seen from where the normal points, and flat.
    const auto p = [&](int k) {
      const cv::Point3d& v = mesh.vertices[f.vertices[k]];
      return cv::Vec3d(v.x, v.y, v.z);
    };
    const cv::Vec3d turn = (p(1) - p(0)).cross(p(2) - p(0));
    EXPECT_GT(turn.dot(f.normal), 0.0);
    EXPECT_NEAR((p(3) - p(0)).dot(turn), 0.0, 1e-12);
    const double z = f.material == FacadeMesh::kWall ? 0.0 : -0.25;
    if (f.material != FacadeMesh::kReveal) {
      for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(p(k)[2], z);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Openings,
    FacadeMeshCounts,
    ::testing::Values(
        // Cells 3 x 3: 8 of wall around the pane; 16 front corners, 4 set back.
        MeshCase{"Nothing", {}, {}, {}, 4, 1, 0, 0, 1, 4, 0},
        MeshCase{"OneWindow", {{40, 30, 20, 40}}, {}, {}, 20, 8, 1, 4, 2, 4, 120},
        // As a parse gives them: the walls beside the window, painted after it, share its edge
        // columns; the window is opened all the same.
        MeshCase{"WindowSharingItsEdgesWithTheWall",
                 {{40, 30, 20, 40}},
                 {},
                 {{30, 30, 11, 40}, {59, 30, 11, 40}},
                 20,
                 8,
                 1,
                 4,
                 2,
                 4,
                 120},
        // Cells 4 x 3: two panes sharing an edge, which needs no reveal.
        MeshCase{"TwoWindowsSideBySide",
                 {{20, 30, 20, 20}, {40, 30, 20, 20}},
                 {},
                 {},
                 26,
                 10,
                 2,
                 6,
                 2,
                 4,
                 120},
        // Cells 3 x 2; the threshold at the picture's border is a reveal too, and the wall's
        // outer edge runs round the door.
        MeshCase{"DoorOnTheGround", {}, {{40, 60, 20, 40}}, {}, 16, 5, 1, 4, 1, 8, 120},
        MeshCase{"WindowOverADoor",
                 {{40, 10, 20, 20}},
                 {{40, 60, 20, 40}},
                 {},
                 // Cells 3 x 4 with 4 x 5 front corners, 8 set back.
                 28,
                 10,
                 2,
                 8,
                 2,
                 8,
                 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FacadeMesh, MetresFollowTheOriginalPictureWhateverSizeItWasParsedAt) {
  // Parsed at half the size of a 200 x 100 original; 20 m wide, so 10 cm an original pixel.
  const FacadeMesh mesh = facadeMesh(wallWith({100, 50}, {{20, 10, 10, 20}}, {}, {200, 100}),
                                     FacadeModelOptions{20.0, 0.1});
  EXPECT_DOUBLE_EQ(mesh.width, 20.0);
  EXPECT_DOUBLE_EQ(mesh.height, 10.0);
  std::set<double> xs, ys;
  for (const cv::Point3d& v : mesh.vertices) xs.insert(v.x), ys.insert(v.y);
  // Window columns 20-30 of 100 and rows 10-30 of 50 (y up from the bottom).
  EXPECT_EQ(xs, (std::set<double>{0.0, 4.0, 6.0, 20.0}));
  EXPECT_EQ(ys, (std::set<double>{0.0, 4.0, 8.0, 10.0}));
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    EXPECT_DOUBLE_EQ(mesh.texture[i].x, mesh.vertices[i].x / 20.0);
    EXPECT_DOUBLE_EQ(mesh.texture[i].y, mesh.vertices[i].y / 10.0);
  }
}

// A reader of the parts of OBJ the export writes, as a modelling tool takes them.
struct ObjFile {
  int vertices = 0, textures = 0, normals = 0;
  std::vector<std::vector<int>> faces;  // vertex indexes from 1
  std::vector<std::string> faceMaterial;
  std::string mtllib;
  std::string error;

  explicit ObjFile(const std::string& text) {
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "v") ++vertices;
      if (kind == "vt") ++textures;
      if (kind == "vn") ++normals;
      if (kind == "mtllib") words >> mtllib;
      if (kind == "usemtl") words >> current;
      if (kind != "f") continue;
      std::vector<int> face;
      std::string corner;
      while (words >> corner) {
        int v = 0, t = 0, n = 0;
        char slash1 = 0, slash2 = 0;
        std::istringstream c(corner);
        if (!(c >> v >> slash1 >> t >> slash2 >> n) || slash1 != '/' || slash2 != '/' || v < 1 ||
            v > vertices || t < 1 || t > textures || n < 1 || n > normals) {
          error = "bad corner " + corner + " in: " + line;
        }
        face.push_back(v);
      }
      faces.push_back(face);
      faceMaterial.push_back(current);
    }
  }
};

TEST(FacadeObj, LoadsWithTheMeshsCountsAndItsMaterials) {
  const FacadeMesh mesh =
      facadeMesh(wallWith({100, 100}, {{40, 10, 20, 20}}, {{40, 60, 20, 40}}), {5.0, 0.25});
  const ObjFile obj(facadeObj(mesh, "house.mtl"));
  EXPECT_EQ(obj.error, "");
  EXPECT_EQ(obj.mtllib, "house.mtl");
  EXPECT_EQ(obj.vertices, 28);
  EXPECT_EQ(obj.textures, 28);
  EXPECT_EQ(obj.normals, 5);  // the front and the four ways a reveal faces
  ASSERT_EQ(obj.faces.size(), 20u);
  std::map<std::string, int> per_material;
  for (std::size_t f = 0; f < obj.faces.size(); ++f) {
    EXPECT_EQ(obj.faces[f].size(), 4u);
    ++per_material[obj.faceMaterial[f]];
  }
  EXPECT_EQ(per_material,
            (std::map<std::string, int>{{"wall", 10}, {"window", 1}, {"door", 1}, {"reveal", 8}}));

  const std::string mtl = facadeMtl("../photo.png");
  std::set<std::string> defined;
  int textured = 0;
  std::istringstream in(mtl);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("newmtl ", 0) == 0) defined.insert(line.substr(7));
    if (line == "map_Kd ../photo.png") ++textured;
  }
  EXPECT_EQ(defined, (std::set<std::string>{"wall", "window", "door", "reveal"}));
  EXPECT_EQ(textured, 3);
  EXPECT_EQ(facadeMtl("").find("map_Kd"), std::string::npos);
}

// The model's elements by local name, with the checks a CityGML reader makes on its geometry.
struct GmlSummary {
  std::map<QString, int> count;  // "core:CityModel", "bldg:Window", "gml:Polygon", ...
  std::vector<int> interiorsPerPolygon;
  std::vector<std::vector<double>> windowRings, doorRings, wallRings;
  std::vector<QString> wallChildren;  // the WallSurface's own children, in order
  QString storeys;
  std::string error;
};

GmlSummary readGml(const QString& text) {
  static const std::map<QString, QString> kPrefix = {
      {"http://www.opengis.net/citygml/2.0", "core"},
      {"http://www.opengis.net/citygml/building/2.0", "bldg"},
      {"http://www.opengis.net/gml", "gml"}};
  GmlSummary s;
  QXmlStreamReader xml(text);
  std::vector<QString> stack;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isEndElement()) {
      stack.pop_back();
      continue;
    }
    if (xml.isCharacters() && !xml.isWhitespace() && !stack.empty()) {
      if (stack.back() == "bldg:storeysAboveGround") s.storeys = xml.text().toString();
      if (stack.back() != "gml:posList") continue;
      std::vector<double> values;
      for (const QString& v : xml.text().toString().split(' ', Qt::SkipEmptyParts)) {
        values.push_back(v.toDouble());
      }
      const auto within = [&](const char* name) {
        return std::find(stack.begin(), stack.end(), name) != stack.end();
      };
      if (within("bldg:Window")) {
        s.windowRings.push_back(values);
      } else if (within("bldg:Door")) {
        s.doorRings.push_back(values);
      } else {
        s.wallRings.push_back(values);
      }
      continue;
    }
    if (!xml.isStartElement()) continue;
    const auto prefix = kPrefix.find(xml.namespaceUri().toString());
    if (prefix == kPrefix.end()) {
      s.error = "element " + xml.qualifiedName().toString().toStdString() + " in namespace " +
                xml.namespaceUri().toString().toStdString();
      break;
    }
    const QString name = prefix->second + ":" + xml.name().toString();
    if (!stack.empty() && stack.back() == "bldg:WallSurface") s.wallChildren.push_back(name);
    if (name == "gml:Polygon") s.interiorsPerPolygon.push_back(0);
    if (name == "gml:interior") ++s.interiorsPerPolygon.back();
    ++s.count[name];
    stack.push_back(name);
  }
  if (xml.hasError()) s.error = xml.errorString().toStdString();
  return s;
}

TEST(FacadeCityGml, WallSurfaceWithOneOpeningPerWindowAndDoor) {
  const FacadeModelOptions options{5.0, 0.25};
  const FacadeElements facade =
      wallWith({100, 100}, {{10, 10, 20, 20}, {70, 10, 20, 20}}, {{40, 60, 20, 40}});
  GmlSummary gml = readGml(facadeCityGml(facade, options));
  ASSERT_EQ(gml.error, "");
  EXPECT_EQ(gml.count["core:CityModel"], 1);
  EXPECT_EQ(gml.count["core:cityObjectMember"], 1);
  EXPECT_EQ(gml.count["bldg:Building"], 1);
  EXPECT_EQ(gml.count["bldg:WallSurface"], 1);
  EXPECT_EQ(gml.count["bldg:opening"], 3);
  EXPECT_EQ(gml.count["bldg:Window"], 2);
  EXPECT_EQ(gml.count["bldg:Door"], 1);
  // The geometry comes before the openings, as the schema orders a boundary surface's content.
  ASSERT_FALSE(gml.wallChildren.empty());
  EXPECT_EQ(gml.wallChildren.front(), "bldg:lod3MultiSurface");
  EXPECT_EQ(std::count(gml.wallChildren.begin(), gml.wallChildren.end(), "bldg:opening"), 3);
  // The wall: one polygon with the two windows as holes (the door notches its outer edge), then
  // four reveals per opening (the door's threshold among them), then a pane per opening.
  ASSERT_EQ(gml.interiorsPerPolygon.size(), 1u + 12u + 3u);
  EXPECT_EQ(gml.interiorsPerPolygon[0], 2);
  EXPECT_TRUE(std::all_of(gml.interiorsPerPolygon.begin() + 1,
                          gml.interiorsPerPolygon.end(),
                          [](int n) { return n == 0; }));
  // Every ring closed, in three dimensions; the openings' panes set back by the recess.
  for (const auto* rings : {&gml.wallRings, &gml.windowRings, &gml.doorRings}) {
    for (const std::vector<double>& r : *rings) {
      ASSERT_EQ(r.size() % 3, 0u);
      ASSERT_GE(r.size(), 12u);
      for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(r[k], r[r.size() - 3 + k]);
    }
  }
  ASSERT_EQ(gml.windowRings.size(), 2u);
  ASSERT_EQ(gml.doorRings.size(), 1u);
  for (const auto* rings : {&gml.windowRings, &gml.doorRings}) {
    for (const std::vector<double>& r : *rings) {
      for (std::size_t i = 1; i < r.size(); i += 3) EXPECT_DOUBLE_EQ(r[i], 0.25);
    }
  }
  // The door: columns 40-60, from the ground (z 0) up to row 60 of 100.
  const std::vector<double>& door = gml.doorRings[0];
  std::set<double> door_x, door_z;
  for (std::size_t i = 0; i < door.size(); i += 3)
    door_x.insert(door[i]), door_z.insert(door[i + 2]);
  EXPECT_EQ(door_x, (std::set<double>{2.0, 3.0}));
  EXPECT_EQ(door_z, (std::set<double>{0.0, 2.0}));
  // Elements without floors tell no storeys; with the windows on one floor and the door on
  // another, two.
  EXPECT_EQ(gml.storeys, "");
  FacadeElements storeys = facade;
  storeys.floors = {{60, 40}, {0, 60}};
  for (FacadeElement& e : storeys.elements) {
    if (e.className != "wall") e.floor = e.className == "door" ? 0 : 1;
  }
  EXPECT_EQ(readGml(facadeCityGml(storeys, options)).storeys, "2");
}

// libcitygml, Debian's CityGML reader: its test program ends with status 0 for a document it reads
// as a city model, 1 for other XML and aborts on XML that is not well-formed. It lists no objects
// (the hierarchy it prints stays empty even for a hand-written building), so the structure is
// checked above.
TEST(FacadeCityGml, DebiansCityGmlReaderReadsTheModel) {
  const QString reader = QStandardPaths::findExecutable("citygmltest");
  if (reader.isEmpty()) GTEST_SKIP() << "citygmltest (Debian's libcitygml-bin) is not installed";
  QTemporaryDir dir;
  const auto status = [&](const std::string& name, const std::string& text) {
    const QString file = dir.filePath(QString::fromStdString(name));
    std::ofstream(file.toStdString()) << text;
    QProcess run;
    run.start(reader, {file});
    EXPECT_TRUE(run.waitForFinished(60000));
    return std::pair(run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1,
                     run.readAllStandardOutput().toStdString());
  };
  const auto [model, out] = status(
      "facade.gml",
      facadeCityGml(wallWith({100, 100}, {{10, 10, 20, 20}, {70, 10, 20, 20}}, {{40, 60, 20, 40}}),
                    {5.0, 0.25})
          .toStdString());
  EXPECT_EQ(model, 0) << out;
  EXPECT_NE(out.find("Done."), std::string::npos) << out;
  // The reader tells a city model from other XML.
  EXPECT_NE(status("other.gml", "<?xml version=\"1.0\"?><svg/>").first, 0);
}

}  // namespace
}  // namespace lintra
