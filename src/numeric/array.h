#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <exception>
#include <iosfwd>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lintra {

// Raised by a failing array operation (shape mismatch, wrong number of dimensions); the message
// names the operation and the shapes at fault.
class ArrayOperationError : public std::runtime_error {
 public:
  explicit ArrayOperationError(const std::string& message) : std::runtime_error(message) {}
};

// Raised when a file cannot be read or written as an array; the message names the file (and the
// line, for text matrices).
class ArrayFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "(2, 3)": the dimensions of an array as the error messages print them.
std::string shapeText(const std::vector<int>& dimensions);

// Element-by-element read access to a feature vector, whatever stores it.
class IFeatureVector {
 public:
  virtual ~IFeatureVector() = default;
  // Element at a linear index of the flattened vector; 0 <= index < size().
  virtual double value(int index) const = 0;
  virtual int size() const = 0;
};

// Dense N-dimensional array with contiguous storage, the first index varying slowest, and
// deep-copy value semantics. Images are (width, height) or (width, height, channels) arrays:
// index 0 is the column, index 1 the row from the top, channel 0 red.
template <typename T>
class Array : public IFeatureVector {
 public:
  using value_type = T;

  Array() = default;
  // Freshly sized arrays are filled with zeros.
  explicit Array(int n) { resize({n}); }
  explicit Array(int d0, int d1) { resize({d0, d1}); }
  explicit Array(int d0, int d1, int d2) { resize({d0, d1, d2}); }
  explicit Array(std::vector<int> dimensions) { resize(std::move(dimensions)); }
  // (d0, d1) array holding d0 * d1 values copied in storage order from `values`.
  Array(int d0, int d1, const T* values) : Array(d0, d1) {
    std::copy(values, values + size_, data_.get());
  }

  Array(const Array& other) : dims_(other.dims_), size_(other.size_), data_(allocate(other.size_)) {
    std::copy(other.begin(), other.end(), data_.get());
  }
  Array(Array&& other) noexcept
      : dims_(std::move(other.dims_)),
        size_(std::exchange(other.size_, 0)),
        data_(std::move(other.data_)) {
    other.dims_.clear();
  }
  // Element-converting copy (bool -> double, int -> unsigned int, ...).
  template <typename U>
  explicit Array(const Array<U>& other)
      : dims_(other.dimensions()), size_(other.size()), data_(allocate(other.size())) {
    const U* src = other.data();
    for (int i = 0; i < size_; ++i) data_[i] = static_cast<T>(src[i]);
  }

  Array& operator=(const Array& other) {
    if (this != &other) {
      Array copy(other);
      swap(copy);
    }
    return *this;
  }
  Array& operator=(Array&& other) noexcept {
    Array moved(std::move(other));
    swap(moved);
    return *this;
  }
  template <typename U>
  Array& operator=(const Array<U>& other) {
    Array converted(other);
    swap(converted);
    return *this;
  }

  ~Array() override = default;

  void swap(Array& other) noexcept {
    dims_.swap(other.dims_);
    std::swap(size_, other.size_);
    data_.swap(other.data_);
  }

  // Discards the contents and takes the given shape, filled with zeros. Negative sizes throw
  // ArrayOperationError.
  void resize(std::vector<int> dimensions) { reshape(std::move(dimensions), true); }
  // The same with the elements left unset: for an output every element of which is written
  // next (a filter's), where zeroing it first would be one more pass over its memory.
  void resizeForOverwrite(std::vector<int> dimensions) { reshape(std::move(dimensions), false); }

  // --- shape and access ---------------------------------------------------------------------

  const std::vector<int>& dimensions() const { return dims_; }
  int numDimensions() const { return static_cast<int>(dims_.size()); }
  // Size of dimension i; 0 for a dimension the array does not have.
  int dimension(int i) const { return i >= 0 && i < numDimensions() ? dims_[i] : 0; }
  bool sameShape(const Array<T>& other) const { return dims_ == other.dims_; }

  int size() const override { return size_; }
  double value(int index) const override { return static_cast<double>(data_[index]); }
  bool empty() const { return size_ == 0; }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

  // Linear (storage-order) access.
  T& operator[](int i) {
    assert(i >= 0 && i < size_);
    return data_[i];
  }
  const T& operator[](int i) const {
    assert(i >= 0 && i < size_);
    return data_[i];
  }

  // Indexed access; the number of indices must match the number of dimensions.
  T& operator()(int i0) { return (*this)[i0]; }
  const T& operator()(int i0) const { return (*this)[i0]; }
  T& operator()(int i0, int i1) { return (*this)[offset(i0, i1)]; }
  const T& operator()(int i0, int i1) const { return (*this)[offset(i0, i1)]; }
  T& operator()(int i0, int i1, int i2) { return (*this)[offset(i0, i1, i2)]; }
  const T& operator()(int i0, int i1, int i2) const { return (*this)[offset(i0, i1, i2)]; }
  T& operator()(int i0, int i1, int i2, int i3) { return (*this)[offset(i0, i1, i2, i3)]; }
  const T& operator()(int i0, int i1, int i2, int i3) const {
    return (*this)[offset(i0, i1, i2, i3)];
  }

  // --- in-place arithmetic (return the array itself) ----------------------------------------

  Array& fill(T x) {
    std::fill(begin(), end(), x);
    return *this;
  }
  Array& operator*=(T x) {
    return apply([x](T& e) { e *= x; });
  }
  Array& operator/=(T x) {
    return apply([x](T& e) { e /= x; });
  }
  Array& operator+=(T x) {
    return apply([x](T& e) { e += x; });
  }
  // Element-wise with another array of the same shape; else ArrayOperationError, unchanged.
  Array& operator+=(const Array& b) {
    return combine(b, "+", [](T& e, T o) { e += o; });
  }
  Array& operator-=(const Array& b) {
    return combine(b, "-", [](T& e, T o) { e -= o; });
  }
  Array& operator*=(const Array& b) {
    return combine(b, "*", [](T& e, T o) { e *= o; });
  }
  Array& operator/=(const Array& b) {
    return combine(b, "/", [](T& e, T o) { e /= o; });
  }

  // --- new arrays -------------------------------------------------------------------------

  Array operator+(T x) const { return Array(*this) += x; }
  Array operator*(T x) const { return Array(*this) *= x; }
  Array operator+(const Array& b) const { return Array(*this) += b; }
  Array operator-(const Array& b) const { return Array(*this) -= b; }
  Array operator*(const Array& b) const { return Array(*this) *= b; }
  Array operator/(const Array& b) const { return Array(*this) /= b; }
  Array operator-() const { return Array(*this) *= T(-1); }

  // Natural logarithm of every element.
  Array log() const {
    Array r(*this);
    return r.apply([](T& e) { e = static_cast<T>(std::log(e)); });
  }
  // Every element below t becomes t.
  Array clampBelow(T t) const {
    Array r(*this);
    return r.apply([t](T& e) { e = e < t ? t : e; });
  }
  // Boolean mask, true where the element equals x exactly.
  Array<bool> equalMask(T x) const {
    Array<bool> mask(dims_);
    bool* m = mask.data();
    for (int i = 0; i < size_; ++i) m[i] = data_[i] == x;
    return mask;
  }
  // The (d0, d1) plane of channel k of a 3-D array; ArrayOperationError otherwise.
  Array channel(int k) const {
    if (numDimensions() != 3 || k < 0 || k >= dims_[2]) {
      throw ArrayOperationError("Array::channel: no channel " + std::to_string(k) + " in a " +
                                shapeText(dims_) + " array");
    }
    const int d2 = dims_[2];
    Array r(dims_[0], dims_[1]);
    for (int i = 0; i < r.size_; ++i) r.data_[i] = data_[i * d2 + k];
    return r;
  }

  // --- reductions -------------------------------------------------------------------------

  double sum() const {
    double s = 0.0;
    for (int i = 0; i < size_; ++i) s += static_cast<double>(data_[i]);
    return s;
  }
  double normL1() const {
    double s = 0.0;
    for (int i = 0; i < size_; ++i) s += std::fabs(static_cast<double>(data_[i]));
    return s;
  }
  double normL2() const {
    double s = 0.0;
    for (int i = 0; i < size_; ++i) {
      const double v = static_cast<double>(data_[i]);
      s += v * v;
    }
    return std::sqrt(s);
  }
  // Sum of element-wise products; shapes must match (ArrayOperationError).
  double dot(const Array& b) const {
    checkShape(b, "dot");
    double s = 0.0;
    for (int i = 0; i < size_; ++i)
      s += static_cast<double>(data_[i]) * static_cast<double>(b.data_[i]);
    return s;
  }
  // Smallest / largest element; +DBL_MAX / -DBL_MAX for an empty array.
  double min() const {
    double m = std::numeric_limits<double>::max();
    for (int i = 0; i < size_; ++i) m = std::min(m, static_cast<double>(data_[i]));
    return m;
  }
  double max() const {
    double m = -std::numeric_limits<double>::max();
    for (int i = 0; i < size_; ++i) m = std::max(m, static_cast<double>(data_[i]));
    return m;
  }
  // Linear index of the first maximum; 0 for an empty array.
  int argmax() const {
    int best = 0;
    for (int i = 1; i < size_; ++i)
      if (data_[best] < data_[i]) best = i;
    return best;
  }
  // Population standard deviation (divides by the element count); 0 for an empty array.
  double standardDeviation() const {
    if (size_ == 0) return 0.0;
    const double mean = sum() / size_;
    double s = 0.0;
    for (int i = 0; i < size_; ++i) {
      const double d = static_cast<double>(data_[i]) - mean;
      s += d * d;
    }
    return std::sqrt(s / size_);
  }
  // True when the L2 distance to b is below 1e-9; shapes must match (ArrayOperationError).
  bool approxEquals(const Array& b) const { return squaredDistance(b) < 1e-18; }
  // Squared L2 distance to b without a temporary; shapes must match (ArrayOperationError).
  double squaredDistance(const Array& b) const {
    checkShape(b, "squaredDistance");
    double s = 0.0;
    for (int i = 0; i < size_; ++i) {
      const double d = static_cast<double>(data_[i]) - static_cast<double>(b.data_[i]);
      s += d * d;
    }
    return s;
  }

 private:
  static std::unique_ptr<T[]> allocate(int n) { return n > 0 ? std::make_unique<T[]>(n) : nullptr; }
  static std::unique_ptr<T[]> allocateForOverwrite(int n) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
    return n > 0 ? std::make_unique_for_overwrite<T[]>(n) : nullptr;
#else
    // Only tools that read the torch sources as C++17 get here; the build is C++20.
    return allocate(n);
#endif
  }
  void reshape(std::vector<int> dimensions, bool zero) {
    long long count = dimensions.empty() ? 0 : 1;
    for (int d : dimensions) {
      if (d < 0) throw ArrayOperationError("Array: negative size in " + shapeText(dimensions));
      count *= d;
    }
    if (count > std::numeric_limits<int>::max()) {
      throw ArrayOperationError("Array: " + shapeText(dimensions) + " holds " +
                                std::to_string(count) + " elements, more than an int counts");
    }
    data_ =
        zero ? allocate(static_cast<int>(count)) : allocateForOverwrite(static_cast<int>(count));
    size_ = static_cast<int>(count);
    dims_ = std::move(dimensions);
  }

  void checkShape(const Array& b, const char* operation) const {
    if (dims_ != b.dims_) {
      throw ArrayOperationError(std::string("Array ") + operation + ": shapes " + shapeText(dims_) +
                                " and " + shapeText(b.dims_) + " differ");
    }
  }
  template <typename F>
  Array& apply(F f) {
    T* p = data_.get();
    for (int i = 0; i < size_; ++i) f(p[i]);
    return *this;
  }
  template <typename F>
  Array& combine(const Array& b, const char* operation, F f) {
    checkShape(b, operation);
    T* p = data_.get();
    const T* q = b.data_.get();
    for (int i = 0; i < size_; ++i) f(p[i], q[i]);
    return *this;
  }

  int offset(int i0, int i1) const {
    assert(numDimensions() == 2);
    return i0 * dims_[1] + i1;
  }
  int offset(int i0, int i1, int i2) const {
    assert(numDimensions() == 3);
    return (i0 * dims_[1] + i1) * dims_[2] + i2;
  }
  int offset(int i0, int i1, int i2, int i3) const {
    assert(numDimensions() == 4);
    return ((i0 * dims_[1] + i1) * dims_[2] + i2) * dims_[3] + i3;
  }

  std::vector<int> dims_;
  int size_ = 0;
  std::unique_ptr<T[]> data_;
};

template <typename T>
Array<T> operator*(T x, const Array<T>& a) {
  return a * x;
}

// --- linear algebra on 3x3 and general 2-D arrays -----------------------------------------

// Determinant of a 2-D 3x3 array (cofactor expansion along the first column); else
// ArrayOperationError.
double determinant(const Array<double>& m);
// Inverse of a 2-D 3x3 array (adjugate over determinant; a singular matrix gives non-finite
// values); else ArrayOperationError.
Array<double> inverse(const Array<double>& m);
// Matrix product of two 2-D arrays (a.d1 must equal b.d0) or outer product of two 1-D arrays;
// ArrayOperationError otherwise.
Array<double> matrixProduct(const Array<double>& a, const Array<double>& b);

// --- filters --------------------------------------------------------------------------------

// Correlation (the kernel is not mirrored) of a 1-D or 2-D array with a kernel of the same
// number of dimensions and odd sizes. Outputs nearer the border than the kernel's half-width
// are 0. More than two dimensions throws ArrayOperationError; so does a kernel of another
// dimensionality or with an even size.
Array<double> convolve(const Array<double>& a, const Array<double>& kernel);
// Correlation with a normalised Gaussian of radius trunc(3 sigma + 0.5) (same border rule).
Array<double> gaussianSmooth(const Array<double>& a, double sigma);
// The same into `out`, whose storage is reused when it already has the shape of `a` (for
// repeated filtering of same-sized images). `out` may be `a`.
void convolve(const Array<double>& a, const Array<double>& kernel, Array<double>& out);
void gaussianSmooth(const Array<double>& a, double sigma, Array<double>& out);
// Central differences of a 2-D array: (d0, d1, 2) with d/dx0 in channel 0 and d/dx1 in
// channel 1; the one-element border is 0. ArrayOperationError unless 2-D.
Array<double> gradient(const Array<double>& a);
// Summed-area table of a 2-D array: (d0 + 1, d1 + 1), element (i, j) is the sum of a(u, v) for
// u < i, v < j (the layout of cv::integral). ArrayOperationError unless 2-D.
Array<double> integralImage(const Array<double>& a);
// Rainbow map of a 2-D array to a (d0, d1, 3) array of RGB components in 0..255: the largest
// value red, the smallest blue. A constant array maps to blue. ArrayOperationError unless 2-D.
Array<double> rainbow(const Array<double>& a);
Array<double> rainbow(const Array<int>& a);

// --- text matrices and files ----------------------------------------------------------------

// Writes the text matrix format: every value with the stream's formatting followed by one
// space; one line per first index (see the file format notes in array.cpp).
void writeText(std::ostream& os, const Array<double>& a);
std::ostream& operator<<(std::ostream& os, const Array<double>& a);
// Reads a text matrix: one row per line, white-space separated numbers. Rows of different
// lengths, non-numbers, blank lines between rows or no rows at all throw ArrayFileError naming
// `source_name` and the line.
Array<double> readText(std::istream& is, const std::string& source_name);
// Character matrix: every non-blank character of a line is one value (its code).
Array<unsigned char> readTextChars(std::istream& is, const std::string& source_name);

// True when the last three characters of the name are "txt": such files are text matrices,
// every other name an image file.
bool isTextFileName(const std::string& file_name);

// Loads a text matrix or an image (always as three channels, RGB). A text matrix that cannot be
// read throws ArrayFileError, an image file that cannot be read ImageReadError (image_file.h).
template <typename T>
Array<T> loadArray(const std::string& file_name);
template <>
Array<double> loadArray<double>(const std::string& file_name);
template <>
Array<unsigned char> loadArray<unsigned char>(const std::string& file_name);

// Saves as a text matrix or, converted to 8 bits, as an image whose format follows the
// extension. An image needs at least 2 dimensions (else ArrayOperationError); a failed write
// throws ArrayFileError.
void saveArray(const Array<double>& a, const std::string& file_name);

}  // namespace lintra
