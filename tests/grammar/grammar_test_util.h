#pragma once

// Helpers shared by the reader, container and driver tests: grammar text written to a temporary
// file, and the lines of what a call logged.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

namespace lintra::test {

// Wraps grammar elements in a Grammar root. The elements start on line 3 of the file.
inline std::string grammarXml(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<Grammar>\n" + body + "\n</Grammar>\n";
}

class TempFiles {
 public:
  // Writes `text` to a new file of the temporary folder and returns its path.
  std::string write(const std::string& name, const std::string& text) {
    const QString file = QDir(dir_.path()).filePath(QString::fromStdString(name));
    QDir().mkpath(QFileInfo(file).absolutePath());
    const std::string path = file.toStdString();
    std::ofstream(path) << text;
    return path;
  }
  std::string path(const std::string& name) const {
    return QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
  }

 private:
  QTemporaryDir dir_;
};

// The lines `text` holds, without their line breaks.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Number of times `needle` occurs in `text`.
inline int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Everything printed before the parser report: the reader's messages.
inline std::vector<std::string> messagesBeforeReport(const std::string& output) {
  return lines(output.substr(0, output.find("\n=============== PARSER 2D REPORT")));
}

}  // namespace lintra::test
