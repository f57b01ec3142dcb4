#include "numeric/array.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "numeric/atomic_file.h"
#include "numeric/file_problem.h"
#include "numeric/image_convert.h"
#include "numeric/image_file.h"

namespace lintra {
namespace {

void require3x3(const Array<double>& m, const char* operation) {
  if (m.numDimensions() != 2 || m.dimension(0) != 3 || m.dimension(1) != 3) {
    throw ArrayOperationError(std::string(operation) + ": needs a 3 x 3 matrix, not a " +
                              shapeText(m.dimensions()) + " array");
  }
}

void writeValues(std::ostream& os, const double* values, int count) {
  for (int i = 0; i < count; ++i) os << values[i] << ' ';
}

[[noreturn]] void throwAtLine(const std::string& source, int line, const std::string& what) {
  throw ArrayFileError(source + ":" + std::to_string(line) + ": " + what);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool isBlankLine(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return isBlank(c); });
}

// Parses every line of the stream with `parse_line` (which appends the line's values) into a
// (rows, columns) array; all rows must have the length of the first. Blank lines after the last
// row are tolerated, blank lines between rows are not.
template <typename T, typename ParseLine>
Array<T> readRows(std::istream& is, const std::string& source, ParseLine parse_line) {
  std::vector<T> values;
  int columns = -1;
  int rows = 0;
  int line_number = 0;
  int first_blank = 0;  // line number of a pending blank line, 0 when none
  std::string line;
  std::vector<T> row;
  while (std::getline(is, line)) {
    ++line_number;
    if (isBlankLine(line)) {
      if (first_blank == 0) first_blank = line_number;
      continue;
    }
    if (first_blank != 0 && rows > 0) throwAtLine(source, first_blank, "blank line between rows");
    first_blank = 0;
    row.clear();
    parse_line(line, line_number, row);
    const int count = static_cast<int>(row.size());
    if (columns < 0) {
      columns = count;
    } else if (count != columns) {
      throwAtLine(source,
                  line_number,
                  "row has " + std::to_string(count) + " values, expected " +
                      std::to_string(columns) + " as on the first row");
    }
    values.insert(values.end(), row.begin(), row.end());
    ++rows;
  }
  if (rows == 0) throw ArrayFileError(source + ": no rows to read");
  return Array<T>(rows, columns, values.data());
}

double parseNumber(const std::string& token, const std::string& source, int line_number) {
  const char* first = token.data();
  const char* last = first + token.size();
  // from_chars is locale-independent but does not take a leading '+'.
  if (first != last && *first == '+') ++first;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range)
    throwAtLine(source, line_number, "number out of range '" + token + "'");
  if (ec != std::errc() || ptr != last)
    throwAtLine(source, line_number, "not a number '" + token + "'");
  return v;
}

}  // namespace

std::string shapeText(const std::vector<int>& dimensions) {
  std::string text = "(";
  for (std::size_t i = 0; i < dimensions.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(dimensions[i]);
  }
  return text + ")";
}

double determinant(const Array<double>& m) {
  require3x3(m, "determinant");
  const double* a = m.data();
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[3] * (a[1] * a[8] - a[2] * a[7]) +
         a[6] * (a[1] * a[5] - a[2] * a[4]);
}

Array<double> inverse(const Array<double>& m) {
  require3x3(m, "inverse");
  const double det = determinant(m);
  const double* a = m.data();
  const double adj[9] = {a[4] * a[8] - a[5] * a[7],
                         a[2] * a[7] - a[1] * a[8],
                         a[1] * a[5] - a[2] * a[4],
                         a[5] * a[6] - a[3] * a[8],
                         a[0] * a[8] - a[2] * a[6],
                         a[2] * a[3] - a[0] * a[5],
                         a[3] * a[7] - a[4] * a[6],
                         a[1] * a[6] - a[0] * a[7],
                         a[0] * a[4] - a[1] * a[3]};
  Array<double> inv(3, 3, adj);
  inv /= det;
  return inv;
}

Array<double> matrixProduct(const Array<double>& a, const Array<double>& b) {
  if (a.numDimensions() != b.numDimensions() || a.numDimensions() > 2 || a.numDimensions() == 0) {
    throw ArrayOperationError("matrixProduct: needs two 1-D or two 2-D arrays, not " +
                              shapeText(a.dimensions()) + " and " + shapeText(b.dimensions()));
  }
  if (a.numDimensions() == 1) {
    const int na = a.size();
    const int nb = b.size();
    Array<double> c(na, nb);
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) c[i * nb + j] = a[i] * b[j];
    return c;
  }
  const int n = a.dimension(0);
  const int inner = a.dimension(1);
  const int m = b.dimension(1);
  if (inner != b.dimension(0)) {
    throw ArrayOperationError("matrixProduct: " + shapeText(a.dimensions()) + " times " +
                              shapeText(b.dimensions()) + ": the inner sizes " +
                              std::to_string(inner) + " and " + std::to_string(b.dimension(0)) +
                              " differ");
  }
  Array<double> c(n, m);
  // i-k-j order keeps the innermost loop on contiguous rows of b and c.
  for (int i = 0; i < n; ++i) {
    double* crow = c.data() + i * m;
    for (int k = 0; k < inner; ++k) {
      const double aik = a[i * inner + k];
      const double* brow = b.data() + k * m;
      for (int j = 0; j < m; ++j) crow[j] += aik * brow[j];
    }
  }
  return c;
}

// Text layout: 1-D on one line without a line end; 2-D one line per first index; 3-D one line
// per (i, j) and a blank line after each i; 4-D d2 lines of d3 values per (i, j), a line end
// after each j block and another after each i block. Other ranks are written flat.
void writeText(std::ostream& os, const Array<double>& a) {
  const double* p = a.data();
  switch (a.numDimensions()) {
    case 2:
      for (int i = 0; i < a.dimension(0); ++i) {
        writeValues(os, p + i * a.dimension(1), a.dimension(1));
        os << '\n';
      }
      break;
    case 3: {
      const int d2 = a.dimension(2);
      for (int i = 0; i < a.dimension(0); ++i) {
        for (int j = 0; j < a.dimension(1); ++j) {
          writeValues(os, p + (i * a.dimension(1) + j) * d2, d2);
          os << '\n';
        }
        os << '\n';
      }
      break;
    }
    case 4: {
      const int d2 = a.dimension(2);
      const int d3 = a.dimension(3);
      for (int i = 0; i < a.dimension(0); ++i) {
        for (int j = 0; j < a.dimension(1); ++j) {
          for (int k = 0; k < d2; ++k) {
            writeValues(os, p + ((i * a.dimension(1) + j) * d2 + k) * d3, d3);
            os << '\n';
          }
          os << '\n';
        }
        os << '\n';
      }
      break;
    }
    default:
      writeValues(os, p, a.size());
      break;
  }
}

std::ostream& operator<<(std::ostream& os, const Array<double>& a) {
  writeText(os, a);
  return os;
}

Array<double> readText(std::istream& is, const std::string& source_name) {
  return readRows<double>(
      is, source_name, [&](const std::string& line, int line_number, std::vector<double>& row) {
        std::istringstream tokens(line);
        std::string token;
        while (tokens >> token) row.push_back(parseNumber(token, source_name, line_number));
      });
}

Array<unsigned char> readTextChars(std::istream& is, const std::string& source_name) {
  return readRows<unsigned char>(
      is, source_name, [](const std::string& line, int, std::vector<unsigned char>& row) {
        for (char c : line)
          if (!isBlank(c)) row.push_back(static_cast<unsigned char>(c));
      });
}

bool isTextFileName(const std::string& file_name) {
  return file_name.size() >= 3 && file_name.compare(file_name.size() - 3, 3, "txt") == 0;
}

namespace {

std::ifstream openText(const std::string& file_name) {
  // A FIFO would block the open; a folder would read as an empty matrix.
  if (const std::string problem = readableFileProblem(file_name, "a text matrix");
      !problem.empty()) {
    throw ArrayFileError(problem);
  }
  std::ifstream in(file_name);
  if (!in) throw ArrayFileError(file_name + ": cannot open file for reading");
  return in;
}

}  // namespace

template <>
Array<double> loadArray<double>(const std::string& file_name) {
  if (isTextFileName(file_name)) {
    std::ifstream in = openText(file_name);
    return readText(in, file_name);
  }
  return arrayFromMat<double>(readImageFile(file_name, cv::IMREAD_COLOR));
}

template <>
Array<unsigned char> loadArray<unsigned char>(const std::string& file_name) {
  if (isTextFileName(file_name)) {
    std::ifstream in = openText(file_name);
    return readTextChars(in, file_name);
  }
  return arrayFromMat<unsigned char>(readImageFile(file_name, cv::IMREAD_COLOR));
}

void saveArray(const Array<double>& a, const std::string& file_name) {
  try {
    if (isTextFileName(file_name)) {
      writeFileAtomically(file_name, [&](std::ostream& out) { writeText(out, a); });
      return;
    }
    writeImageAtomically(file_name, matFromArray(a, CV_8U));
  } catch (const FileWriteError& e) {
    throw ArrayFileError(e.what());
  }
}

}  // namespace lintra
