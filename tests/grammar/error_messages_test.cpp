// Every exception of the numeric and grammar libraries says what went wrong: its message is not
// empty, is not the generic "std::exception", and names the value, index, size or operation at
// fault, so that the command line and the window can show it as it stands.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "grammar/parameter2d.h"
#include "grammar/shape2d.h"
#include "grammar/tree_node.h"
#include "numeric/array.h"
#include "numeric/histogram.h"
#include "numeric/image_convert.h"
#include "numeric/matrix2d.h"
#include "numeric/vector2d.h"

namespace lintra {
namespace {

struct Fault {
  const char* name;
  std::function<void()> raise;
  std::function<bool(const std::exception&)> has_type;
  std::vector<std::string> named;  // pieces of the message that name what is at fault
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

template <typename T>
bool isA(const std::exception& e) {
  return dynamic_cast<const T*>(&e) != nullptr;
}

class ErrorMessages : public testing::TestWithParam<Fault> {};

TEST_P(ErrorMessages, NameWhatIsAtFault) {
  const Fault& f = GetParam();
  try {
    f.raise();
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    EXPECT_TRUE(f.has_type(e)) << what;
    EXPECT_FALSE(what.empty());
    EXPECT_NE(what, "std::exception");
    for (const std::string& piece : f.named) {
      EXPECT_NE(what.find(piece), std::string::npos) << "'" << piece << "' not in: " << what;
    }
  }
}

Shape2D bareNamed(const std::string& name) {
  Shape2D bare;
  bare.setName(name);
  return bare;
}

INSTANTIATE_TEST_SUITE_P(
    Types,
    ErrorMessages,
    testing::Values(Fault{"ArrayNegativeSize",
                          [] {
                            Array<double>(std::vector<int>{2, -3});
                          },
                          isA<ArrayOperationError>,
                          {"negative size", "(2, -3)"}},
                    Fault{"ArrayShapesDiffer",
                          [] {
                            Array<double> a(2, 3);
                            a += Array<double>(6);
                          },
                          isA<ArrayOperationError>,
                          {"+", "(2, 3)", "(6)"}},
                    Fault{"ArrayDotShapesDiffer",
                          [] { Array<double>(2).dot(Array<double>(3)); },
                          isA<ArrayOperationError>,
                          {"dot", "(2)", "(3)"}},
                    Fault{"ArrayNoSuchChannel",
                          [] { Array<double>(2, 2, 3).channel(3); },
                          isA<ArrayOperationError>,
                          {"channel 3", "(2, 2, 3)"}},
                    Fault{"ArrayInverseNot3x3",
                          [] { inverse(Array<double>(2, 2)); },
                          isA<ArrayOperationError>,
                          {"inverse", "3 x 3", "(2, 2)"}},
                    Fault{"ArrayProductInnerSizes",
                          [] { matrixProduct(Array<double>(2, 3), Array<double>(2, 3)); },
                          isA<ArrayOperationError>,
                          {"matrixProduct", "inner sizes 3 and 2"}},
                    Fault{"ArrayConvolveRank",
                          [] { convolve(Array<double>(3, 3, 3), Array<double>(3, 3)); },
                          isA<ArrayOperationError>,
                          {"convolve", "1-D and 2-D", "(3, 3, 3)"}},
                    Fault{"ArrayConvolveEvenKernel",
                          [] { convolve(Array<double>(5, 5), Array<double>(2, 3)); },
                          isA<ArrayOperationError>,
                          {"even size", "(2, 3)"}},
                    Fault{"ArrayGradientRank",
                          [] { gradient(Array<double>(4)); },
                          isA<ArrayOperationError>,
                          {"gradient", "2-D", "(4)"}},
                    Fault{"ArrayNotAnImage",
                          [] { matFromArray(Array<double>(5), CV_8U); },
                          isA<ArrayOperationError>,
                          {"matFromArray", "(5)"}},
                    Fault{"ArrayNotAnRgbImage",
                          [] { qimageFromArray(Array<double>(2, 3)); },
                          isA<ArrayOperationError>,
                          {"qimageFromArray", "(2, 3)", "(width, height, 3)"}},
                    Fault{"HistogramBinCounts",
                          [] {
                            Histogram h(3);
                            h *= Histogram(2);
                          },
                          isA<HistogramOperationError>,
                          {"*=", "3 and 2"}},
                    Fault{"HistogramSampleEmpty",
                          [] { Histogram().sampleAt(0.5); },
                          isA<HistogramOperationError>,
                          {"sample", "0 bins"}},
                    Fault{"Vector2DIndex",
                          [] { Vector2D(1, 2)[2]; },
                          isA<Vector2DIndexOutOfRangeException>,
                          {"index 2"}},
                    Fault{"Vector2DNegativeIndex",
                          [] {
                            const Vector2D v(1, 2);
                            v[-1];
                          },
                          isA<Vector2DIndexOutOfRangeException>,
                          {"index -1"}},
                    Fault{"ZeroVectorNormalize",
                          [] { Vector2D().normalize(); },
                          isA<ZeroVectorException>,
                          {"normalize", "(0, 0)"}},
                    Fault{"ZeroVectorAngle",
                          [] { Vector2D().angle(); },
                          isA<ZeroVectorException>,
                          {"angle", "(0, 0)"}},
                    Fault{"ZeroVectorPerpendicular",
                          [] { Vector2D().perpendicular(); },
                          isA<ZeroVectorException>,
                          {"perpendicular", "(0, 0)"}},
                    Fault{"MatrixNotInvertible",
                          [] { Matrix2D(1, 2, 2, 4).inverse(); },
                          isA<MatrixNotInvertibleException>,
                          {"[[1 2] [2 4]]", "not invertible", "determinant 0"}},
                    Fault{"MatrixExceptionBase",
                          [] { Matrix2D(1, 0, 0, 0.00001).inverse(); },
                          isA<MatrixException>,
                          {"[[1 0] [0 1e-05]]"}},
                    Fault{"NoNum",
                          [] { Parameter2D(nullptr, Unit::Relative).getDouble(); },
                          isA<NoNumException>,
                          {"without a value", "Relative"}},
                    Fault{"InvalidTreeNode",
                          [] {
                            Shape2D image(cv::Mat(3, 4, CV_8UC3, cv::Scalar::all(0)), "facade.png");
                            bareNamed("bare.png").topologySimilarity(image);
                          },
                          isA<InvalidTreeNode>,
                          {"topologySimilarity", "'bare.png'", "no tree"}}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lintra
