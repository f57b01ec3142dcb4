#pragma once

#include <string>
#include <utility>

#include "grammar/shape2d.h"
#include "view/iviewer.h"

namespace lintra {

// Writes a derivation as one line per node in post-order: "name x y width height".
class TxtViewer : public IViewer {
 public:
  explicit TxtViewer(std::string path) : path_(std::move(path)) {}
  // Creates or truncates the file; throws FileWriteError naming it when it cannot be written.
  void write(const Shape2D& derivation) const;

 private:
  std::string path_;
};

// Writes a derivation as a Graphviz digraph whose nodes are filled with the symbol colours.
class DotViewer : public IViewer {
 public:
  explicit DotViewer(std::string path) : path_(std::move(path)) {}
  // Creates or truncates the file; throws FileWriteError naming it when it cannot be written.
  void write(const Shape2D& derivation) const;

 private:
  std::string path_;
};

}  // namespace lintra
