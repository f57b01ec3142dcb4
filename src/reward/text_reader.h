#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lintra::detail {

// Line-oriented reader for the model and forest files: every failure throws RewardError with
// the file name, the line number and what was expected, so nothing half-read is ever used.
class TextReader {
 public:
  // Throws RewardError when the file cannot be opened.
  explicit TextReader(const std::string& file_name);

  // Next line, or throws "unexpected end of file" naming `what`.
  std::string line(const std::string& what);
  // Next non-blank line.
  std::string contentLine(const std::string& what);
  // Whitespace-separated reading across lines (not to be mixed with line()).
  std::string word(const std::string& what);
  // The next word, or none at the end of the file.
  std::optional<std::string> optionalWord();
  double number(const std::string& what);
  bool atEnd();
  // Splits a line into numbers; throws unless it holds exactly `count` of them (any count
  // when count < 0).
  std::vector<double> numbers(const std::string& text, int count, const std::string& what) const;
  // One integer in [lo, hi].
  long integer(double v, long lo, long hi, const std::string& what) const;
  [[noreturn]] void fail(const std::string& message) const;
  int lineNumber() const { return line_number_; }
  const std::string& fileName() const { return file_name_; }

 private:
  std::string file_name_;
  std::ifstream in_;
  int line_number_ = 0;
  std::istringstream words_;
};

}  // namespace lintra::detail
