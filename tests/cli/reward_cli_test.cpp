/*
 * Runs lintra-cli as a child process and judges it by what a caller sees: exit status, printed
 * text and the files it leaves. SetUp paints three pairs of image and label picture in a scratch
 * folder for each test; tests that need a model train one there and hand its path to scores,
 * parse, optimum or batch. Expected sample counts and priors are worked out by hand from the
 * painted rectangles, so a change of their geometry must be carried into those sums. Wrong input
 * is tried from tables of argument lists, each with the message it must give.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <tuple>

#include "run_cli.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using test::runCli;

// Façade-like pictures: a reddish wall with bluish windows, a sky band and a door, labelled in
// the default grammar's colours (wall 128:0:0, window 0:0:128, door 128:128:0, sky 0:128:128);
// the top rows are painted in a colour of no class.
class RewardCli : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "images");
    fs::create_directories(dir_ / "labels");
    for (int i = 0; i < 3; ++i) {
      cv::Mat image(60, 80, CV_8UC3);
      // OpenCV orders channels blue, green, red, so the grammar's wall colour 128:0:0 is written
      // (0, 0, 128) here, and the other label colours are reversed likewise. The whole picture
      // starts as wall; what is painted later replaces it.
      cv::Mat labels(60, 80, CV_8UC3, cv::Scalar(0, 0, 128));
      // Noise of 0 to 19 in each channel gives the class a spread of colours: wall red becomes 170
      // to 189. A flat colour would have a zero covariance, which the singular.txt case below
      // shows is refused.
      cv::randu(image, 0, 20);
      image += cv::Scalar(40, 50, 170);
      for (int w = 0; w < 3; ++w) {
        // Windows start at columns 8, 33 and 58, moved right by the picture's index, so the last
        // one ends at column 73 of 80. They share no pixel with the sky (rows 4 to 11) or the door
        // (rows 47 to 59), which lets the expected counts be plain products.
        const cv::Rect window(8 + w * 25 + i, 20, 14, 25);
        cv::Mat noise(window.size(), CV_8UC3);
        cv::randu(noise, 0, 20);
        // The view on the left already has the size and type of the sum, so OpenCV writes into the
        // picture's own pixels. With another size or type it would allocate a new buffer and leave
        // the picture unpainted.
        image(window) = noise + cv::Scalar(180, 90, 40);
        labels(window).setTo(cv::Scalar(128, 0, 0));
      }
      // Sky and door too: training refuses a class of the grammar without a sample.
      const cv::Rect sky(0, 4, 80, 8);
      const cv::Rect door(30 + i, 47, 14, 13);
      for (const auto& [box, colour, label] :
           {std::tuple{sky, cv::Scalar(200, 200, 100), cv::Scalar(128, 128, 0)},
            std::tuple{door, cv::Scalar(30, 140, 140), cv::Scalar(0, 128, 128)}}) {
        cv::Mat noise(box.size(), CV_8UC3);
        cv::randu(noise, 0, 20);
        image(box) = noise + colour;
        labels(box).setTo(label);
      }
      labels(cv::Rect(0, 0, 80, 4)).setTo(cv::Scalar(7, 7, 7));
      const std::string name = "f" + std::to_string(i);
      // PNG is lossless, which the labels depend on: a class is recognised by its exact colour,
      // and lossy compression would shift it.
      cv::imwrite((dir_ / "images" / (name + ".png")).string(), image);
      cv::imwrite((dir_ / "labels" / (name + ".png")).string(), labels);
    }
  }
  std::string path(const std::string& p) const { return (dir_ / p).string(); }
  QString qpath(const std::string& p) const { return QString::fromStdString(path(p)); }
  // `command` (train-gmm or train-forest) on the fixture's images and labels, writing `model`.
  test::CliResult train(const char* command,
                        const std::string& model,
                        const QStringList& extra) const {
    // The result is returned unchecked, so a test must assert status 0 before it relies on the
    // model.
    return runCli(QStringList{command,
                              "--images",
                              qpath("images"),
                              "--labels",
                              qpath("labels"),
                              "--out",
                              qpath(model)} +
                  extra);
  }
  // `scores` of the `kind` reward read from `model` on one fixture image, under prefix `out`.
  test::CliResult scores(const std::string& image,
                         const char* kind,
                         const std::string& model,
                         const std::string& out,
                         const QStringList& extra = {}) const {
    return runCli(QStringList{"scores",
                              "--image",
                              qpath(image),
                              "--reward",
                              kind,
                              "--model",
                              qpath(model),
                              "--out",
                              qpath(out)} +
                  extra);
  }
  // Share of pixels whose classification colour equals the label colour.
  double agreement(const std::string& classification, const std::string& labels) const {
    // A file that cannot be read gives an empty matrix. For a missing classification the loops
    // then count nothing, 0.0 / 0 is NaN, and the caller's "greater than" check fails as it
    // should.
    const cv::Mat c = cv::imread(classification);
    const cv::Mat l = cv::imread(labels);
    EXPECT_EQ(c.size(), l.size());
    int same = 0;
    int total = 0;
    // Rows 0 to 3 carry a label colour of no class, which no classification could match, so they
    // are left out; 56 x 80 = 4480 pixels remain.
    for (int y = 4; y < c.rows; ++y) {
      for (int x = 0; x < c.cols; ++x) {
        // Two pixels are equal only if all three channels are; the comparison adds 1 or 0.
        same += c.at<cv::Vec3b>(y, x) == l.at<cv::Vec3b>(y, x);
        ++total;
      }
    }
    return static_cast<double>(same) / total;
  }
  // Must stay declared before `dir_`, which refers to the path it hands out: members are
  // initialised in the order of their declaration.
  test::ScratchDir scratch_{"reward_cli"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(RewardCli, TrainGmmThenScoresRecoverTheLabels) {
  // The result takes the method's name, so the call needs `this->`; a bare `train` would mean the
  // variable being declared. The grammar path is relative, so the tests have to be started in a
  // directory that holds grammars/.
  const auto train = this->train(
      "train-gmm", "model/gmm.txt", {"--grammar", "grammars/four_color.xml", "--seed", "3"});
  ASSERT_EQ(train.status, 0) << train.err;
  // The band of no class is 4 rows of 80 columns. Sampled at every second row and column that is 2
  // x 40 = 80 pixels a picture, 240 over the three.
  EXPECT_THAT(train.out,
              testing::HasSubstr("3 images, 240 sampled label pixels of no class ignored"));
  const auto scores = this->scores(
      "images/f1.png", "gmm", "model/gmm.txt", "out/g", {"--grammar", "grammars/four_color.xml"});
  ASSERT_EQ(scores.status, 0) << scores.err;
  EXPECT_THAT(scores.out, testing::HasSubstr("Mean score per class"));
  for (const char* c : {"wall", "window", "door", "sky"}) {
    EXPECT_TRUE(fs::exists(path(std::string("out/g_probas_") + c + ".png"))) << c;
  }
  // Above 0.97 of 4480 pixels means that at most 134 may be classified wrongly.
  EXPECT_GT(agreement(path("out/g_classification.png"), path("labels/f1.png")), 0.97);
}

TEST_F(RewardCli, TrainForestThenScores) {
  const auto train =
      this->train("train-forest",
                  "forest.rf",
                  {"--trees", "5", "--depth", "8", "--patch", "5", "--stride", "1", "--seed", "4"});
  ASSERT_EQ(train.status, 0) << train.err;
  const auto scores = this->scores("images/f2.png", "rf", "forest.rf", "out/r");
  ASSERT_EQ(scores.status, 0) << scores.err;
  // The border included (its patches repeat the nearest pixels), the forest must mostly agree.
  EXPECT_GT(agreement(path("out/r_classification.png"), path("labels/f2.png")), 0.8);
}

// The fixture's labels are mostly wall: learnt priors, stored by train-gmm, reach the scores
// and the parse summary; equal ones are 1/4 each.
TEST_F(RewardCli, LearntPriorsComeFromTheTrainingLabelsAndAreRecorded) {
  const auto train = this->train("train-gmm", "gmm.txt", {"--seed", "3"});
  ASSERT_EQ(train.status, 0) << train.err;
  // Stride 2 over 80 x 56 labelled pixels of 3 images: 3 x 40 x 28.
  const int labelled = 3 * 40 * 28;
  // A width of 14 holds 7 even columns whether the window starts on an odd or an even one, so the
  // shift from picture to picture does not change the count. Rows 20 to 44 hold 13 even ones,
  // which makes 819 samples.
  const int window = 3 * 3 * 7 * 13;  // three 14 x 25 windows, rows 20..44, at stride 2
  const int sky = 3 * 4 * 40;         // rows 4..11
  // Rows 47 to 59 hold six even ones, 48 to 58, and the 14 columns seven: 126 samples.
  const int door = 3 * 6 * 7;         // 14 x 13 from row 47
  // Wall is whatever no other rectangle covers: 3360 - 819 - 480 - 126 = 1935 samples.
  const int wall = labelled - window - sky - door;
  // Built with a stream's default six significant digits, so the check also depends on the program
  // printing its fractions that way: 819 / 3360 appears as 0.24375.
  std::ostringstream window_line;
  window_line << "window: " << window << " samples of " << window << " labelled pixels ("
              << static_cast<double>(window) / labelled << " of all)";
  EXPECT_THAT(train.out, testing::HasSubstr(window_line.str()));
  const std::string model = path("gmm.txt");
  // Each run writes under a prefix named after its priors, so the second does not overwrite the
  // files of the first.
  const auto scores = [&](const char* priors) {
    return this->scores(
        "images/f1.png", "gmm", "gmm.txt", std::string("out/") + priors, {"--priors", priors});
  };
  const auto equal = scores("equal");
  ASSERT_EQ(equal.status, 0) << equal.err;
  EXPECT_THAT(equal.out,
              testing::HasSubstr("Class priors (equal): door 0.25 sky 0.25 wall 0.25 window 0.25"));
  const auto learnt = scores("learnt");
  ASSERT_EQ(learnt.status, 0) << learnt.err;
  std::ostringstream priors_line;
  // Each class counts one sample more than it has, hence 4 more in the total. A class without
  // samples would keep a prior above zero, and the four still sum to 1. Wall gets 1936 / 3364,
  // about 0.576, and the door 127 / 3364, about 0.038.
  const double total = labelled + 4.0;
  priors_line << "Class priors (learnt): door " << (door + 1) / total << " sky "
              << (sky + 1) / total << " wall " << (wall + 1) / total << " window "
              << (window + 1) / total;
  EXPECT_THAT(learnt.out, testing::HasSubstr(priors_line.str()));

  // The same model goes through parse, whose summary must record the priors that were used, not
  // just the option's name.
  const auto parse = runCli({"parse",
                             "--image",
                             QString::fromStdString(path("images/f1.png")),
                             "--reward",
                             "gmm",
                             "--model",
                             QString::fromStdString(model),
                             "--priors",
                             "learnt",
                             "--seed",
                             "1",
                             "--episodes",
                             "20",
                             "--out",
                             QString::fromStdString(path("parse/p"))});
  ASSERT_EQ(parse.status, 0) << parse.err;
  QFile file(QString::fromStdString(path("parse/p_summary.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject inputs = QJsonDocument::fromJson(file.readAll()).object()["inputs"].toObject();
  EXPECT_EQ(inputs["priors"].toString(), "learnt");
  const QJsonObject used = inputs["class_priors"].toObject();
  // JSON keeps far more digits than the printed line, so the formula itself is checked here and
  // not its rounding to six digits.
  EXPECT_NEAR(used["wall"].toDouble(), (wall + 1) / total, 1e-12);
  EXPECT_NEAR(used["window"].toDouble(), (window + 1) / total, 1e-12);
  // One prior for each of the four classes and no extra entry, such as one for the pixels of no
  // class.
  EXPECT_EQ(used.size(), 4);
}

// batch hands --priors to every parse, and optimum scores with the priors it records: black,
// a colour neither mixture explains, scores the priors, 1/4 or mostly wall.
TEST_F(RewardCli, BatchAndOptimumUseThePriorsTheyAreGiven) {
  ASSERT_EQ(train("train-gmm", "gmm.txt", {"--seed", "3"}).status, 0);
  cv::imwrite(path("black.png"), cv::Mat(60, 80, CV_8UC3, cv::Scalar(0, 0, 0)));
  // A file that does not open is recorded as a failure, and an empty object is returned, in which
  // missing numbers read as 0 and missing texts as empty. The test goes on and reports what else
  // is wrong.
  const auto json = [&](const std::string& file) {
    QFile in(qpath(file));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
    return QJsonDocument::fromJson(in.readAll()).object();
  };
  std::map<std::string, double> best;
  for (const char* priors : {"equal", "learnt"}) {
    const std::string out = std::string("optimum/") + priors;
    const auto run = runCli({"optimum",
                             "--image",
                             qpath("black.png"),
                             "--reward",
                             "gmm",
                             "--model",
                             qpath("gmm.txt"),
                             "--priors",
                             priors,
                             "--out",
                             qpath(out)});
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject summary = json(out + "_optimum.json");
    EXPECT_EQ(summary["priors"].toString(), priors);
    best[priors] = summary["best_return"].toDouble();
  }
  // If a black pixel scores just the prior of its class, wall brings about 0.576 with learnt
  // priors against 0.25 with equal ones, some 2.3 times as much. Priors that were ignored would
  // give two equal returns, so a factor of 2 tells the cases apart.
  EXPECT_GT(best["learnt"], 2 * best["equal"]) << "the priors never reached the reward";

  const auto batch = runCli({"batch",
                             "--images",
                             qpath("images"),
                             "--reward",
                             "gmm",
                             "--model",
                             qpath("gmm.txt"),
                             "--priors",
                             "learnt",
                             "--episodes",
                             "20",
                             "--seed",
                             "1",
                             "--jobs",
                             "2",
                             "--out",
                             qpath("batch")});
  ASSERT_EQ(batch.status, 0) << batch.err;
  for (const char* stem : {"f0", "f1", "f2"}) {
    const QJsonObject inputs =
        json(std::string("batch/") + stem + "_summary.json")["inputs"].toObject();
    EXPECT_EQ(inputs["priors"].toString(), "learnt") << stem;
    // The learnt door prior is 127 / 3364, about 0.038, well under the limit.
    EXPECT_LT(inputs["class_priors"].toObject()["door"].toDouble(), 0.05) << stem;  // not 1/4
  }
}

TEST_F(RewardCli, BadInputIsReportedOnOneLine) {
  // Breaks off early: two numbers stand where singular.txt below has three, and nothing follows.
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // lintra-cli is started.
  std::ofstream(path("broken.txt")) << "4 3\nwall\n1\n0.5\n3\n1 2\n";
  // A model without class frequencies, as every model was before they were stored.
  std::ofstream(path("old.txt")) << "1 3\nwall\n1\n1\n3\n100 50 40 \n30 0 0 0 30 0 0 0 30 \n\n";
  // What train-gmm wrote from labels without a class pixel, and a component of one colour.
  std::ofstream(path("empty.txt")) << "4 3\nwall\n0\n\nwindow\n0\n\ndoor\n0\n\nsky\n0\n";
  // The nine zeros are the 3 x 3 covariance. Its determinant is 0, so it has no inverse and the
  // component gives no density to score with.
  std::ofstream(path("singular.txt")) << "1 3\nwall\n1\n1\n3\n10 20 30\n0 0 0 0 0 0 0 0 0\n";
  // Label images painted all in the wall colour: no window, door or sky to learn.
  fs::create_directories(dir_ / "wall_only");
  // File names and size are those of the fixture's own label pictures, which leaves the colours as
  // the only difference.
  for (int i = 0; i < 3; ++i) {
    cv::imwrite((dir_ / "wall_only" / ("f" + std::to_string(i) + ".png")).string(),
                cv::Mat(60, 80, CV_8UC3, cv::Scalar(0, 0, 128)));
  }
  const QString out = QString::fromStdString(path("o"));
  // Hides the fixture's method of the same name and only builds the arguments. The model path is
  // taken as given, not joined to the scratch folder, so a path such as /no/forest.rf can be
  // passed.
  const auto scores = [&](const char* kind, const std::string& model) {
    return QStringList{"scores",
                       "--image",
                       QString::fromStdString(path("images/f0.png")),
                       "--grammar",
                       "grammars/four_color.xml",
                       "--reward",
                       kind,
                       "--model",
                       QString::fromStdString(model),
                       "--out",
                       out};
  };
  // The output is named under never/, as both trainings must end with status 1.
  const auto trainOnWallOnly = [&](const char* command) {
    return QStringList{command,
                       "--images",
                       QString::fromStdString(path("images")),
                       "--labels",
                       QString::fromStdString(path("wall_only")),
                       "--out",
                       QString::fromStdString(path(std::string("never/") + command))};
  };
  const auto gmmScores = [&](const std::string& model) { return scores("gmm", path(model)); };
  // Status 2 goes with a --priors value that is unknown or does not fit the reward or the
  // examples, and with a --model the reward does not read; the other rows, old.txt included, end
  // with 1. Many rows name an x.png this test does not create: the expected message is about an
  // option, so that option has to be refused before the image is missed.
  const struct {
    QStringList args;
    int status;
    std::string message;
  } cases[] = {
      {scores("gmm", path("broken.txt")), 1, "broken.txt:"},
      {scores("rf", "/no/forest.rf"), 1, "Randomized Forest file /no/forest.rf does not exist"},
      {{"scores", "--image", "/no/image.png", "--reward", "hue", "--out", out},
       1,
       "lintra-cli scores: /no/image.png: no such file"},
      {{"scores", "--image", "x.png", "--reward", "magic", "--out", "o"}, 1, "--reward magic"},
      {{"scores", "--image", "x.png", "--reward", "gmm", "--out", "o"}, 1, "needs --model"},
      {{"train-gmm", "--images", "/no/dir", "--labels", "/no/dir", "--out", "m.txt"},
       1,
       "folder /no/dir does not exist"},
      {{"train-forest", "--images", "a", "--labels", "b", "--out", "f", "--trees", "x"},
       1,
       "--trees x is not an integer"},
      {{"scores",
        "--image",
        "x.png",
        "--reward",
        "gmm",
        "--model",
        "m.txt",
        "--priors",
        "maybe",
        "--out",
        "o"},
       2,
       "lintra-cli scores: --priors maybe is not one of equal, learnt"},
      {{"parse", "--image", "x.png", "--reward", "hue", "--priors", "learnt", "--out", "o"},
       2,
       "--priors learnt needs --reward gmm or rf (the hue reward has no class priors)"},
      {{"parse",
        "--image",
        "x.png",
        "--reward",
        "gmm",
        "--examples",
        "e.png",
        "--priors",
        "learnt",
        "--out",
        "o"},
       2,
       "the strokes of --examples give no class frequencies"},
      {{"optimum", "--image", "x.png", "--reward", "rf", "--priors", "LEARNT", "--out", "o"},
       2,
       "lintra-cli optimum: --priors LEARNT is not one of equal, learnt"},
      {{"batch", "--images", "d", "--reward", "gmm", "--priors", "", "--out", "o"},
       2,
       "lintra-cli batch: --priors  is not one of equal, learnt"},
      {gmmScores("old.txt") << "--priors"
                            << "learnt",
       1,
       "old.txt stores no class frequencies"},
      {trainOnWallOnly("train-gmm"),
       1,
       "fewer than 4 sampled pixels of class 'window' (colour 0 0 128: 0), 'sky' (colour 0 128 "
       "128: 0), 'door' (colour 128 128 0: 0)"},
      {trainOnWallOnly("train-forest"),
       1,
       "the label images give no sampled pixels of class 'window'"},
      {scores("simple", path("empty.txt")), 2, "--model is not read by --reward simple"},
      {{"parse",
        "--image",
        QString::fromStdString(path("images/f0.png")),
        "--reward",
        "hue",
        "--model",
        QString::fromStdString(path("empty.txt")),
        "--episodes",
        "1",
        "--out",
        out},
       2,
       "--model is not read by --reward hue"},
      {scores("gmm", path("empty.txt")), 1, "no mixture has a component"},
      {scores("gmm", path("singular.txt")), 1, "component 1 of mixture 1 ('wall') has a singular"},
  };
  // The checks in the loop are EXPECT and not ASSERT, so a failing row does not hide the rows
  // after it; the trace tells which command line failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const auto r = runCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_THAT(r.err, testing::HasSubstr(c.message));
    // One line of our own (a sanitizer build may append its report).
    EXPECT_EQ(r.err.rfind("lintra-cli ", 0), 0u) << r.err;
    // `rfind` with position 0 can match only at the very start, so the check above is a test for a
    // prefix. This search begins at 1 to step over that match and finds a second message, if there
    // is one.
    EXPECT_EQ(r.err.find("lintra-cli ", 1), std::string::npos) << r.err;
  }
}

// The stride --help states is the one a run without --stride samples with: the sample counts of
// the default run equal those of --stride at that value, and differ from those of --stride 1.
TEST_F(RewardCli, HelpTellsTheStrideTheDefaultRunSamplesWith) {
  for (const char* command : {"train-gmm", "train-forest"}) {
    SCOPED_TRACE(command);
    const auto help = runCli({command, "--help"});
    ASSERT_EQ(help.status, 0);
    // Ties the test to the wording of the help text: if the phrase changes, this fails before a
    // number is cut out of the wrong place.
    const std::size_t at = help.out.find("x and y (default ");
    ASSERT_NE(at, std::string::npos) << help.out;
    // The phrase searched for is 17 characters long, so the number runs from there to the next
    // closing bracket: "(default 2)" would give "2".
    const QString stride =
        QString::fromStdString(help.out.substr(at + 17, help.out.find(')', at) - at - 17));
    // The per-class sample lines of the summary (its own line ends with the time taken).
    const auto samples = [&](const QStringList& extra) {
      QStringList args = {command,
                          "--images",
                          QString::fromStdString(path("images")),
                          "--labels",
                          QString::fromStdString(path("labels")),
                          "--out",
                          QString::fromStdString(path(std::string("s/") + command)),
                          "--seed",
                          "1"};
      // One tree is enough, since only the sample counts are compared.
      if (std::string(command) == "train-forest")
        args << "--trees"
             << "1";
      const auto r = runCli(args + extra);
      EXPECT_EQ(r.status, 0) << r.err;
      // Cuts from the end of the "Summary: " line to the "Wrote " line. The time in the summary
      // line differs from run to run and would make equal runs look different.
      const std::size_t begin = r.out.find('\n', r.out.find("Summary: "));
      return r.out.substr(begin, r.out.find("Wrote ") - begin);
    };
    const std::string defaulted = samples({});
    EXPECT_EQ(defaulted, samples({"--stride", stride}));
    // Without this check the equality above would also hold if --stride were ignored altogether.
    EXPECT_NE(defaulted, samples({"--stride", "1"})) << "the stride made no difference";
  }
}

// Painted examples given as a text matrix are no colour picture. The array error behind that had
// no text, and the line read "the gmm reward cannot be built: std::exception"; now it names the
// shape at fault, for every command that learns a GMM from examples.
TEST_F(RewardCli, ExamplesThatAreNoPictureAreNamedNotLeftBare) {
  // Two lines of three characters are the (2, 3) array that the expected message names.
  std::ofstream(path("examples.txt")) << "abc\ndef\n";
  for (const char* command : {"optimum", "parse"}) {
    SCOPED_TRACE(command);
    QStringList args = {command,
                        "--image",
                        QString::fromStdString(path("images/f0.png")),
                        "--reward",
                        "gmm",
                        "--examples",
                        QString::fromStdString(path("examples.txt")),
                        "--out",
                        QString::fromStdString(path(std::string("bare/") + command))};
    if (std::string(command) == "parse")
      args << "--episodes"
           << "1";
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The whole start of the line is compared, so the command, the failed step and the shape must
    // all be there in this order.
    EXPECT_EQ(r.err.rfind(std::string("lintra-cli ") + command +
                              ": the gmm reward cannot be built: qimageFromArray: a (2, 3) array "
                              "is not an RGB image",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.err.find("std::exception"), std::string::npos) << r.err;
  }
}

// A FIFO, a folder or a device named where a file is read is refused at once as what it is, by
// every option that names a file: a FIFO is never opened (that would wait for a writer).
TEST_F(RewardCli, FileOptionsSayWhatStandsInPlaceOfTheFile) {
  // Opening a FIFO to read blocks until someone opens it to write, and nobody does here. There is
  // one for each kind of file the options name: model or matrix, image, grammar.
  ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("pipe.xml").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.rf");
  // --reward custom gets the prefix `score` below. All four class files are FIFOs, so it does not
  // matter which is looked at first, and the expected message starts at ".txt" for that reason.
  for (const char* name : {"wall", "window", "door", "sky"}) {
    ASSERT_EQ(::mkfifo(path(std::string("score_") + name + ".txt").c_str(), 0600), 0);
  }
  const QString image = qpath("images/f0.png");
  const auto parse = [&](const char* kind, const QStringList& extra) {
    return QStringList{"parse",
                       "--image",
                       image,
                       "--reward",
                       kind,
                       "--episodes",
                       "1",
                       "--out",
                       qpath("kinds/p")} +
           extra;
  };
  // No status column is needed, as each of these rows ends with 1.
  const struct {
    QStringList args;
    std::string message;
  } cases[] = {
      {parse("gmm", {"--model", qpath("pipe.txt")}),
       "GMM file " + path("pipe.txt") + ": a FIFO (named pipe), not a model file"},
      {parse("rf", {"--model", qpath("folder.rf")}),
       "Randomized Forest file " + path("folder.rf") + ": a folder, not a model file"},
      {parse("cnn", {"--model", "/dev/null"}), "/dev/null: a device, not a model file"},
      {parse("depth", {"--model", qpath("pipe.txt")}),
       path("pipe.txt") + ": a FIFO (named pipe), not a text matrix"},
      {parse("custom", {"--model", qpath("score")}), ".txt: a FIFO (named pipe), not a model file"},
      {parse("gmm", {"--examples", qpath("pipe.png")}),
       path("pipe.png") + ": a FIFO (named pipe), not an image file"},
      {parse("hue", {"--grammar", qpath("pipe.xml")}),
       path("pipe.xml") + " is a FIFO (named pipe), not a grammar file"},
      {{"scores",
        "--image",
        image,
        "--reward",
        "gmm",
        "--model",
        qpath("folder.rf"),
        "--out",
        qpath("kinds/s")},
       path("folder.rf") + ": a folder, not a model file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // The shorter limit bounds a run that did open a FIFO: `runCli` then kills it and returns
    // status -1, which fails the next check.
    const auto r = runCli(c.args, 60000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(c.message));
    // The path does exist, so a message that it is missing would send the user looking for the
    // wrong fault.
    EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
  }
}

// batch checks --model against --reward once, before any parse starts: a model no parse could
// read fails the batch at once (1), a model the reward reads none of is a usage error (2), as
// in parse; no worker runs and no table is written.
TEST_F(RewardCli, BatchChecksTheModelBeforeAnyParse) {
  std::ofstream(path("broken.txt")) << "4 3\nwall\n1\n0.5\n3\n1 2\n";
  std::ofstream(path("not_a_forest.rf")) << "forest? no\n";
  ASSERT_EQ(train("train-gmm", "gmm.txt", {"--seed", "1"}).status, 0);
  // The output folder carries the reward's name, so the rows for gmm write to batch_gmm and those
  // for rf to batch_rf, the two folders checked below.
  const auto batch = [&](const char* kind, const QStringList& extra) {
    return QStringList{"batch",
                       "--images",
                       qpath("images"),
                       "--reward",
                       kind,
                       "--episodes",
                       "1",
                       "--jobs",
                       "1",
                       "--out",
                       qpath(std::string("batch_") + kind)} +
           extra;
  };
  const struct {
    QStringList args;
    int status;
    std::string message;
  } cases[] = {
      {batch("gmm", {"--model", qpath("broken.txt")}), 1, "--model " + path("broken.txt") + ": "},
      {batch("rf", {"--model", qpath("not_a_forest.rf")}),
       1,
       "--model " + path("not_a_forest.rf") + ": "},
      {batch("rf", {"--model", qpath("missing.rf")}),
       1,
       "Randomized Forest file " + path("missing.rf") + " does not exist"},
      {batch("rf", {}), 1, "--reward rf needs --model F"},
      {batch("cnn", {}), 1, "--reward cnn needs --model F"},
      {batch("hue", {"--priors", "learnt"}), 2, "--priors learnt needs --reward gmm or rf"},
      {batch("hue", {"--model", qpath("gmm.txt")}), 2, "--model is not read by --reward hue"},
      {batch("simple", {"--model", qpath("gmm.txt")}), 2, "--model is not read by --reward simple"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const auto r = runCli(c.args, 120000);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(c.message));
    EXPECT_EQ(r.err.rfind("lintra-cli batch: ", 0), 0u) << r.err;
    // batch writes its table before the first parse, so a missing table shows that the run ended
    // at the check. This has to come before the good run below, which writes into batch_gmm
    // itself.
    EXPECT_FALSE(fs::exists(dir_ / "batch_gmm" / "batch.csv"));
    EXPECT_FALSE(fs::exists(dir_ / "batch_rf" / "batch.csv"));
  }
  // A model every parse can read passes the check and the batch runs.
  const auto good = runCli(batch("gmm", {"--model", qpath("gmm.txt")}), 300000);
  // The good run uses the folder of the failed gmm row, which also proves that the absence checked
  // in the loop was looked for at the right path.
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(fs::exists(dir_ / "batch_gmm" / "batch.csv"));
}

}  // namespace
}  // namespace lintra
