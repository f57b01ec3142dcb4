#include "view/tree_export.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace lintra {
namespace {

std::ofstream openForWriting(const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot write tree file: " + path);
  return out;
}

void finish(std::ofstream& out, const std::string& path) {
  out.close();
  if (!out) throw std::runtime_error("Cannot write tree file: " + path);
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

std::string hex(const Color& c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
  return buffer;
}

}  // namespace

void TxtViewer::write(const Shape2D& derivation) const {
  std::ofstream out = openForWriting(path_);
  for (const ShapeNode& node : derivation) {
    const AtomicShape2D& shape = node.data();
    out << shape.bs.name << ' ' << shape.scope << '\n';
  }
  finish(out, path_);
}

void DotViewer::write(const Shape2D& derivation) const {
  std::ofstream out = openForWriting(path_);
  out << "digraph G{\n";
  out << "\tnode[shape = egg, style=filled, fontsize=28.0];\n\n";
  for (const ShapeNode& node : derivation) {
    const BasicShape2D& bs = node.data().bs;
    out << "\tNode" << node.id() << "[label = " << quoted(bs.label()) << ' '
        << colourAttribute(bs.color) << '"' << hex(bs.color) << "\"];\n";
  }
  out << '\n';
  for (const ShapeNode& node : derivation) {
    if (node.parent() != nullptr) {
      out << "\tNode" << node.parent()->id() << " -> Node" << node.id() << ";\n";
    }
  }
  out << "}\n";
  finish(out, path_);
}

}  // namespace lintra
