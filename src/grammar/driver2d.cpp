#include "grammar/driver2d.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <fstream>
#include <iomanip>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "grammar/grammar2d.h"
#include "grammar/python_wrap2d.h"

namespace lintra {

namespace {

// `path` as written when it exists from the working directory, else beside `file`.
std::string resolveBeside(const std::string& path, const std::string& file) {
  const QString p = QString::fromStdString(path);
  if (QFileInfo::exists(p) || !QFileInfo(p).isRelative()) return path;
  const QString beside = QFileInfo(QString::fromStdString(file)).dir().filePath(p);
  return QFileInfo::exists(beside) ? beside.toStdString() : path;
}

// An integer token, whole; none otherwise.
std::optional<int> integerToken(const std::string& token) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(token, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != token.size()) return std::nullopt;
  return value;
}

}  // namespace

void Driver2D::derive(Shape2D& out,
                      const std::vector<int>& sequence,
                      double width,
                      double height,
                      const Grammar2D& grammar) const {
  Shape2D derivation(
      AtomicShape2D(BasicShape2D(), Scope2D(0, 0, width, height), -1, -1, Axis::NONE));
  deriveFrom(derivation, sequence, grammar);
  out = std::move(derivation);
}

void Driver2D::derive(Shape2D& out,
                      const std::vector<int>& sequence,
                      const std::string& image_path,
                      const Grammar2D& grammar) const {
  derive(out, sequence, Shape2D(image_path), grammar);
}

void Driver2D::derive(Shape2D& out,
                      const std::vector<int>& sequence,
                      Shape2D start,
                      const Grammar2D& grammar) const {
  start.resetToRoot();
  deriveFrom(start, sequence, grammar);
  out = std::move(start);
}

void Driver2D::replay(Shape2D& out, const std::string& sequence_file) const {
  const ReplayFile replay = readReplayFile(sequence_file);
  Grammar2D grammar;
  try {
    grammar.load(replay.grammar_path, true);
  } catch (const GrammarFileError& e) {
    throw SequenceError("replay file " + sequence_file + ": grammar " + e.what());
  }
  derive(out,
         replay.sequence,
         resizedImageShape(replay.image_path, replay.height, Resample::kPicture),
         grammar);
}

std::string replayPathField(const std::string& path) {
  if (!path.empty() && path.find_first_of(" \t\n\r\v\f\"\\") == std::string::npos) return path;
  std::ostringstream out;
  out << std::quoted(path);
  return out.str();
}

ReplayFile Driver2D::readReplayFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw SequenceError("replay file " + path + " cannot be opened");
  ReplayFile replay;
  if (!(in >> std::quoted(replay.image_path) >> std::quoted(replay.grammar_path))) {
    throw SequenceError("replay file " + path + " does not start with an image and a grammar path");
  }
  replay.image_path = resolveBeside(replay.image_path, path);
  replay.grammar_path = resolveBeside(replay.grammar_path, path);
  std::string token;
  bool first = true;
  while (in >> token) {
    if (first && token == kHeightWord) {
      std::string value;
      in >> value;
      const std::optional<int> height = integerToken(value);
      if (!height || *height < 1) {
        throw SequenceError("replay file " + path + ": the height '" + value +
                            "' is not a positive number of pixels");
      }
      replay.height = *height;
      first = false;
      continue;
    }
    first = false;
    const std::optional<int> index = integerToken(token);
    if (!index) {
      throw SequenceError("replay file " + path + ": '" + token + "' at position " +
                          std::to_string(replay.sequence.size()) + " is not a rule index");
    }
    replay.sequence.push_back(*index);
  }
  return replay;
}

void Driver2D::deriveFrom(Shape2D& derivation,
                          const std::vector<int>& sequence,
                          const Grammar2D& grammar) const {
  const std::set<std::int32_t> rewritten = grammar.leftHandIds();
  std::vector<AtomicShape2D> scratch;
  std::size_t position = 0;
  for (auto leaf = derivation.leafBegin(); leaf != derivation.leafEnd(); ++leaf) {
    ShapeNode& node = *leaf;
    if (!rewritten.contains(node.data().bs.id)) continue;  // terminal
    if (position >= sequence.size()) {
      throw SequenceError("sequence exhausted at position " + std::to_string(position) +
                          ": shape " + node.data().bs.name + " still needs a rule index");
    }
    const int index = sequence[position];
    if (index < 0 || static_cast<std::size_t>(index) >= grammar.ruleCount()) {
      throw SequenceError("rule index " + std::to_string(index) + " at position " +
                          std::to_string(position) + " is outside the rule list (" +
                          std::to_string(grammar.ruleCount()) + " rules)");
    }
    const Rule2D& rule = grammar.rule(static_cast<std::size_t>(index));
    // Applied to another symbol a rule would still produce shapes, and a silently wrong parse.
    if (rule.lhs() != node.data().bs.id) {
      throw SequenceError("rule index " + std::to_string(index) + " at position " +
                          std::to_string(position) + " rewrites symbol id " +
                          std::to_string(rule.lhs()) + ", not shape " + node.data().bs.name +
                          " (id " + std::to_string(node.data().bs.id) + ")");
    }
    applyToLeaf(rule, node, scratch);
    ++position;
  }
}

}  // namespace lintra
