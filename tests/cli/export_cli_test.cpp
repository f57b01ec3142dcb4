#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <memory>
#include <sstream>
#include <string>

#include "run_cli.h"

namespace lintra {
namespace {

using test::CliResult;
using test::runCli;

// A synthetic façade and the elements of its true parse, made once for the suite.
class ExportCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<QTemporaryDir>();
    const CliResult synth = runCli({"synth", "--size", "160x120", "--seed", "3", "--out", q("f")});
    ASSERT_EQ(synth.status, 0) << synth.err;
    const CliResult replay = runCli({"replay", q("f_truth_sequence.txt"), "--out", q("r")});
    ASSERT_EQ(replay.status, 0) << replay.err;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static QString q(const std::string& name) { return dir_->filePath(QString::fromStdString(name)); }
  static std::string p(const std::string& name) { return q(name).toStdString(); }
  static QByteArray readAll(const std::string& name) {
    QFile f(q(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A file `link` names from the folder of `from` is the synthetic picture.
  static bool linksThePicture(const std::string& from, const QString& link) {
    const QFileInfo target(QFileInfo(q(from)).dir().filePath(link));
    return target.canonicalFilePath() == QFileInfo(q("f.png")).canonicalFilePath();
  }

  static inline std::unique_ptr<QTemporaryDir> dir_;  // for the suite's lifetime
};

TEST_F(ExportCli, ObjWithItsMaterialsAndThePictureAsTexture) {
  const CliResult r = runCli({"export", q("r_elements.json"), "--format", "obj", "--width-m", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream obj(readAll("r.obj").toStdString());
  int vertices = 0, faces = 0;
  std::string mtllib;
  for (std::string line; std::getline(obj, line);) {
    vertices += line.rfind("v ", 0) == 0;
    faces += line.rfind("f ", 0) == 0;
    if (line.rfind("mtllib ", 0) == 0) mtllib = line.substr(7);
  }
  EXPECT_GT(faces, 0);
  // The command says what it wrote.
  EXPECT_NE(r.out.find(std::to_string(vertices) + " vertices, " + std::to_string(faces) + " faces"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("8 m x 6 m"), std::string::npos) << r.out;
  EXPECT_EQ(mtllib, "r.mtl");
  std::istringstream mtl(readAll("r.mtl").toStdString());
  QString texture;
  for (std::string line; std::getline(mtl, line);) {
    if (line.rfind("map_Kd ", 0) == 0) texture = QString::fromStdString(line.substr(7));
  }
  EXPECT_TRUE(linksThePicture("r.mtl", texture)) << texture.toStdString();
}

TEST_F(ExportCli, CityGmlIntoAFolderItMakes) {
  const CliResult r = runCli({"export",
                              q("r_elements.json"),
                              "--format",
                              "citygml",
                              "--width-m",
                              "8",
                              "--out",
                              q("city/model.gml")});
  ASSERT_EQ(r.status, 0) << r.err;
  QXmlStreamReader xml(readAll("city/model.gml"));
  ASSERT_TRUE(xml.readNextStartElement()) << xml.errorString().toStdString();
  EXPECT_EQ(xml.name(), u"CityModel");
  EXPECT_EQ(xml.namespaceUri(), u"http://www.opengis.net/citygml/2.0");
  int openings = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    openings += xml.isStartElement() && xml.name() == u"opening";
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  const QJsonArray elements =
      QJsonDocument::fromJson(readAll("r_elements.json")).object().value("elements").toArray();
  int windows_and_doors = 0;
  for (const QJsonValue& e : elements) {
    const QString c = e.toObject().value("class").toString();
    windows_and_doors += c == "window" || c == "door";
  }
  EXPECT_GT(windows_and_doors, 0);
  EXPECT_EQ(openings, windows_and_doors);
}

// Written for the tool, corrected there, given back as painted examples of a parse; labels the
// grammar lacks are refused by name.
TEST_F(ExportCli, LabelMeAnnotationBackAsExamples) {
  const CliResult r = runCli({"export", q("r_elements.json"), "--format", "labelme"});
  ASSERT_EQ(r.status, 0) << r.err;
  QJsonObject annotation = QJsonDocument::fromJson(readAll("r_labelme.json")).object();
  EXPECT_TRUE(linksThePicture("r_labelme.json", annotation.value("imagePath").toString()));
  EXPECT_EQ(annotation.value("imageWidth").toInt(), 160);
  EXPECT_EQ(annotation.value("imageHeight").toInt(), 120);

  const QStringList parse = {
      "parse", "--image", q("f.png"), "--reward", "gmm", "--episodes", "1", "--seed", "1"};
  const CliResult parsed =
      runCli(parse + QStringList{"--examples", q("r_labelme.json"), "--out", q("p")});
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_TRUE(QFileInfo::exists(q("p_gmm.txt")));

  QJsonArray shapes = annotation.value("shapes").toArray();
  QJsonObject first = shapes[0].toObject();
  first["label"] = "balcony";
  shapes[0] = first;
  annotation["shapes"] = shapes;
  {
    QFile out(q("wrong.json"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(annotation).toJson());
  }
  const CliResult refused =
      runCli(parse + QStringList{"--examples", q("wrong.json"), "--out", q("w")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("labels that are no class of the grammar: balcony"), std::string::npos)
      << refused.err;
}

// A batch finds the annotation the tool leaves beside a photograph, <stem>.json, in its examples
// folder, before the photograph of the same stem.
TEST_F(ExportCli, BatchTakesTheAnnotationOfEachImage) {
  ASSERT_TRUE(QDir().mkpath(q("photos")));
  ASSERT_TRUE(QFile::copy(q("f.png"), q("photos/f.png")));
  const CliResult exported =
      runCli({"export", q("r_elements.json"), "--format", "labelme", "--out", q("photos/f.json")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const CliResult batch = runCli({"batch",
                                  "--images",
                                  q("photos"),
                                  "--examples",
                                  q("photos"),
                                  "--reward",
                                  "gmm",
                                  "--episodes",
                                  "1",
                                  "--seed",
                                  "1",
                                  "--jobs",
                                  "1",
                                  "--keep",
                                  "all",
                                  "--out",
                                  q("batch")});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_TRUE(QFileInfo::exists(q("batch/f_gmm.txt")));
  QFile summary(q("batch/f_summary.json"));
  ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
  const QString examples = QJsonDocument::fromJson(summary.readAll())
                               .object()
                               .value("inputs")
                               .toObject()
                               .value("examples")
                               .toString();
  EXPECT_TRUE(examples.endsWith("photos/f.json")) << examples.toStdString();
}

struct BadExport {
  const char* name;
  QStringList args;  // after the elements file
  int status;
  const char* message;
};

class ExportCliRefuses : public ExportCli, public ::testing::WithParamInterface<BadExport> {};

TEST_P(ExportCliRefuses, WithOneLineNamingTheFault) {
  const QString elements =
      GetParam().args.contains("none") ? q("none_elements.json") : q("r_elements.json");
  QStringList args = {"export", elements};
  for (const QString& a : GetParam().args) {
    if (a != "none") args << a;
  }
  const CliResult r = runCli(args + QStringList{"--out", q("refused.out")});
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.err.rfind("lintra-cli export: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_FALSE(QFileInfo::exists(q("refused.out")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    ExportCliRefuses,
    ::testing::Values(
        BadExport{"NoFormat", {}, 2, "--format obj|citygml|labelme is required"},
        BadExport{"UnknownFormat", {"--format", "ply"}, 2, "--format ply is none of"},
        BadExport{"ModelWithoutWidth", {"--format", "obj"}, 2, "--width-m W is required"},
        BadExport{"NegativeWidth",
                  {"--format", "citygml", "--width-m", "-3"},
                  1,
                  "--width-m -3 is not a positive number of metres"},
        BadExport{"ZeroRecess",
                  {"--format", "obj", "--width-m", "3", "--recess-m", "0"},
                  1,
                  "--recess-m 0 is not"},
        BadExport{"MissingFile", {"none", "--format", "labelme"}, 1, "none_elements.json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lintra
