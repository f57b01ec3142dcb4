#include "reward/text_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "numeric/file_problem.h"
#include "reward/reward_error.h"

namespace lintra::detail {

TextReader::TextReader(const std::string& file_name) : file_name_(file_name) {
  // Opening a FIFO would wait for a writer.
  if (const std::string kind = nonRegularFileKind(file_name); !kind.empty()) {
    throw RewardError(file_name + ": " + kind + ", not a model file");
  }
  in_.open(file_name);
  if (!in_) throw RewardError("cannot open " + file_name);
}

std::string TextReader::line(const std::string& what) {
  std::string text;
  if (!std::getline(in_, text)) fail("unexpected end of file, expected " + what);
  ++line_number_;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string TextReader::contentLine(const std::string& what) {
  while (true) {
    std::string text = line(what);
    if (text.find_first_not_of(" \t") != std::string::npos) return text;
  }
}

std::string TextReader::word(const std::string& what) {
  std::string w;
  while (!(words_ >> w)) {
    words_.clear();
    words_.str(line(what));
  }
  return w;
}

std::optional<std::string> TextReader::optionalWord() {
  std::string w;
  while (!(words_ >> w)) {
    std::string text;
    if (!std::getline(in_, text)) return std::nullopt;
    ++line_number_;
    words_.clear();
    words_.str(text);
  }
  return w;
}

double TextReader::number(const std::string& what) { return numbers(word(what), 1, what)[0]; }

bool TextReader::atEnd() {
  std::string rest;
  if (words_ >> rest) return false;
  while (in_.peek() != std::char_traits<char>::eof()) {
    const int c = in_.peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == '\n') ++line_number_;
    in_.get();
  }
  return true;
}

std::vector<double> TextReader::numbers(const std::string& text,
                                        int count,
                                        const std::string& what) const {
  std::vector<double> values;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
      fail("'" + word + "' is not a number in " + what);
    }
    values.push_back(v);
  }
  if (count >= 0 && static_cast<int>(values.size()) != count) {
    fail("expected " + std::to_string(count) + " values for " + what + ", found " +
         std::to_string(values.size()));
  }
  return values;
}

long TextReader::integer(double v, long lo, long hi, const std::string& what) const {
  if (v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi)) {
    std::ostringstream s;
    s << what << " " << v << " is not an integer in " << lo << " … " << hi;
    fail(s.str());
  }
  return static_cast<long>(v);
}

void TextReader::fail(const std::string& message) const {
  throw RewardError(file_name_ + ":" + std::to_string(line_number_) + ": " + message);
}

}  // namespace lintra::detail
