#include "view/tree_export.h"

#include <functional>
#include <ostream>
#include <stdexcept>

#include "numeric/atomic_file.h"

namespace lintra {
namespace {

// Whole or not at all: a half-written tree file would pass for a smaller tree.
void writeTreeFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
  try {
    writeFileAtomically(path, write);
  } catch (const FileWriteError& e) {
    throw FileWriteError(std::string("Cannot write tree file: ") + e.what());
  }
}

// A symbol name may hold a double quote, which would end the dot label early.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string colourAttribute(const Color& c) {
  if (c.isDefault()) return "color=";
  return c.isDark() ? "color=black, fontcolor=white, fillcolor="
                    : "color=black, fontcolor=black, fillcolor=";
}

}  // namespace

void TxtViewer::write(const Shape2D& derivation) const {
  writeTreeFile(path_, [&](std::ostream& out) {
    for (const ShapeNode& node : derivation) {
      const AtomicShape2D& shape = node.data();
      out << shape.bs.name << ' ' << shape.scope << '\n';
    }
  });
}

void DotViewer::write(const Shape2D& derivation) const {
  writeTreeFile(path_, [&](std::ostream& out) {
    out << "digraph G{\n";
    out << "\tnode[shape = egg, style=filled, fontsize=28.0];\n\n";
    for (const ShapeNode& node : derivation) {
      const BasicShape2D& bs = node.data().bs;
      out << "\tNode" << node.id() << "[label = " << quoted(bs.label()) << ' '
          << colourAttribute(bs.color) << '"' << hexRgb(bs.color) << "\"];\n";
    }
    out << '\n';
    for (const ShapeNode& node : derivation) {
      if (node.parent() != nullptr) {
        out << "\tNode" << node.parent()->id() << " -> Node" << node.id() << ";\n";
      }
    }
    out << "}\n";
  });
}

}  // namespace lintra
