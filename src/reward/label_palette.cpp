#include "reward/label_palette.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <istream>
#include <set>
#include <sstream>

namespace lintra {

namespace {

struct ColourEntry {
  std::uint8_t r, g, b;
  const char* name;
};

struct IndexEntry {
  int index;
  const char* name;
};

// eTRIMS: Korč and Förstner, "eTRIMS Image Database for Interpreting Images of Man-Made
// Scenes", TR-IGG-P-2009-01, University of Bonn: eight classes, black for the background
// left unlabelled.
constexpr ColourEntry kEtrimsColours[] = {{128, 0, 0, "building"},
                                          {128, 0, 128, "car"},
                                          {128, 128, 0, "door"},
                                          {128, 128, 128, "pavement"},
                                          {128, 64, 0, "road"},
                                          {0, 128, 128, "sky"},
                                          {0, 128, 0, "vegetation"},
                                          {0, 0, 128, "window"}};

// LabelMeFacade: Fröhlich, Rodner and Denzler, "A Fast Approach for Pixelwise Labeling of
// Facade Images", ICPR 2010, and the database's readme: the eTRIMS classes and colours, black
// being the class "various".
constexpr ColourEntry kLabelMeFacadeExtra[] = {{0, 0, 0, "various"}};

// ECP: Teboul et al., "Segmentation of Building Facades Using Procedural Shape Priors", CVPR
// 2010, and the readme of the Ecole Centrale Paris Facades Database; black marks outliers.
constexpr ColourEntry kEcpColours[] = {{255, 0, 0, "window"},
                                       {255, 255, 0, "wall"},
                                       {128, 0, 255, "balcony"},
                                       {255, 128, 0, "door"},
                                       {0, 0, 255, "roof"},
                                       {128, 255, 255, "sky"},
                                       {0, 255, 0, "shop"},
                                       {128, 128, 128, "chimney"}};

// Paris ArtDeco: Gadde, Marlet and Paragios, "Learning Grammars for Architecture-Specific
// Facade Parsing", IJCV 2016: the ECP classes but the chimney, in the ECP colours.
constexpr const char* kArtDecoClasses[] = {
    "window", "wall", "balcony", "door", "roof", "sky", "shop"};

// Graz50: Riemenschneider et al., "Irregular Lattices for Complex Shape Grammar Facade
// Parsing", CVPR 2012: window, wall, door and sky, in the ECP colours of those classes.
constexpr const char* kGraz50Classes[] = {"window", "wall", "door", "sky"};

// CMP: Tyleček and Šára, "Spatial Pattern Templates for Recognition of Objects with Regular
// Structure", GCPR 2013, and the CMP Facade Database's readme: one byte per pixel, the class
// ids 1-12; 0 labels nothing.
constexpr IndexEntry kCmpIndexes[] = {{1, "background"},
                                      {2, "facade"},
                                      {3, "window"},
                                      {4, "door"},
                                      {5, "cornice"},
                                      {6, "sill"},
                                      {7, "balcony"},
                                      {8, "blind"},
                                      {9, "deco"},
                                      {10, "molding"},
                                      {11, "pillar"},
                                      {12, "shop"}};

const Color kBlack(0, 0, 0);

void addColours(LabelPalette& palette, const auto& entries) {
  for (const ColourEntry& e : entries) palette.colours[Color(e.r, e.g, e.b)] = e.name;
}

// The ECP colours of the classes named.
void addEcpColoursOf(LabelPalette& palette, const auto& names) {
  for (const char* name : names) {
    for (const ColourEntry& e : kEcpColours) {
      if (std::string(e.name) == name) palette.colours[Color(e.r, e.g, e.b)] = e.name;
    }
  }
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

LabelPalette builtinPalette(const std::string& name) {
  LabelPalette palette;
  palette.name = name;
  if (name == "etrims") {
    addColours(palette, kEtrimsColours);
    palette.colours[kBlack] = LabelPalette::kUnlabelled;
  } else if (name == "labelmefacade") {
    addColours(palette, kEtrimsColours);
    addColours(palette, kLabelMeFacadeExtra);
  } else if (name == "ecp") {
    addColours(palette, kEcpColours);
    palette.colours[kBlack] = LabelPalette::kUnlabelled;
  } else if (name == "parisartdeco") {
    addEcpColoursOf(palette, kArtDecoClasses);
    palette.colours[kBlack] = LabelPalette::kUnlabelled;
  } else if (name == "graz50") {
    addEcpColoursOf(palette, kGraz50Classes);
    palette.colours[kBlack] = LabelPalette::kUnlabelled;
  } else if (name == "cmp") {
    for (const IndexEntry& e : kCmpIndexes) palette.indexes[e.index] = e.name;
    palette.indexes[0] = LabelPalette::kUnlabelled;
  }
  return palette;
}

bool parseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  std::size_t used = 0;
  try {
    *value = std::stoi(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

bool parseColour(const std::string& text, Color* colour) {
  int rgb[3];
  if (text.size() == 7 && text[0] == '#') {
    for (int i = 0; i < 3; ++i) {
      const std::string hex = text.substr(1 + 2 * i, 2);
      if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
        return false;
      }
      rgb[i] = std::stoi(hex, nullptr, 16);
    }
  } else {
    std::istringstream parts(text);
    std::string part;
    int n = 0;
    while (std::getline(parts, part, ',')) {
      if (n == 3 || !parseInt(part, &rgb[n]) || rgb[n] < 0 || rgb[n] > 255) return false;
      ++n;
    }
    if (n != 3) return false;
  }
  *colour = Color(static_cast<std::uint8_t>(rgb[0]),
                  static_cast<std::uint8_t>(rgb[1]),
                  static_cast<std::uint8_t>(rgb[2]));
  return true;
}

}  // namespace

std::vector<std::string> LabelPalette::classNames() const {
  std::set<std::string> names;
  for (const auto& [colour, name] : colours) names.insert(name);
  for (const auto& [index, name] : indexes) names.insert(name);
  names.erase(kUnlabelled);
  return {names.begin(), names.end()};
}

std::vector<std::string> builtinPaletteNames() {
  return {"cmp", "ecp", "etrims", "graz50", "labelmefacade", "parisartdeco"};
}

LabelPalette parsePalette(std::istream& in, const std::string& source_name) {
  LabelPalette palette;
  palette.name = source_name;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = trimmed(line);
    if (text.empty() || text.rfind("# ", 0) == 0 || text == "#") continue;
    const std::string where = source_name + ":" + std::to_string(number) + ": ";
    const auto gap = text.find_first_of(" \t");
    const std::string value = text.substr(0, gap);
    const std::string name = gap == std::string::npos ? std::string() : trimmed(text.substr(gap));
    if (name.empty()) throw EvaluationError(where + "\"" + text + "\" names no class");
    Color colour;
    int index = 0;
    if (parseColour(value, &colour)) {
      if (!palette.colours.emplace(colour, name).second) {
        throw EvaluationError(where + "the colour " + value + " is given twice");
      }
    } else if (parseInt(value, &index)) {
      if (!palette.indexes.emplace(index, name).second) {
        throw EvaluationError(where + "the index " + value + " is given twice");
      }
    } else {
      throw EvaluationError(where + "\"" + value +
                            "\" is no label value (#rrggbb, r,g,b or an integer index)");
    }
  }
  if (palette.colours.empty() && palette.indexes.empty()) {
    throw EvaluationError(source_name + ": holds no palette entry (\"value class-name\" lines)");
  }
  return palette;
}

LabelPalette loadPalette(const std::string& name_or_file) {
  const std::string key = lower(name_or_file);
  const std::vector<std::string> names = builtinPaletteNames();
  if (std::find(names.begin(), names.end(), key) != names.end()) return builtinPalette(key);
  std::ifstream in(name_or_file);
  if (!in) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    throw EvaluationError("palette " + name_or_file + " is neither a built-in palette (" + list +
                          ") nor a readable file");
  }
  return parsePalette(in, name_or_file);
}

std::map<std::string, std::string> parseClassMapping(const std::string& text) {
  std::map<std::string, std::string> mapping;
  std::istringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    const auto equals = entry.find('=');
    const std::string from = trimmed(entry.substr(0, equals));
    const std::string to =
        equals == std::string::npos ? std::string() : trimmed(entry.substr(equals + 1));
    if (from.empty() || to.empty()) {
      throw EvaluationError("--map entry \"" + entry +
                            "\" is not dataset-class=grammar-class (or =ignored)");
    }
    if (!mapping.emplace(from, to).second) {
      throw EvaluationError("--map gives the class " + from + " twice");
    }
  }
  if (mapping.empty()) throw EvaluationError("--map \"" + text + "\" holds no entry");
  return mapping;
}

EvaluationClasses applyPalette(const EvaluationClasses& grammar,
                               const LabelPalette& palette,
                               const std::map<std::string, std::string>& mapping,
                               std::vector<std::string>* ignored) {
  const std::vector<std::string> dataset = palette.classNames();
  const auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
  };
  for (const auto& [from, to] : mapping) {
    if (std::find(dataset.begin(), dataset.end(), from) == dataset.end()) {
      throw EvaluationError("--map " + from + "=" + to + ": the palette " + palette.name +
                            " has no class " + from + " (its classes: " + list(dataset) + ")");
    }
  }
  const auto grammarClass = [&](const std::string& name, bool named) {
    for (int c = 0; c < grammar.count(); ++c) {
      if (grammar.names[c] == name) return c;
    }
    for (int c = 0; c < grammar.count(); ++c) {
      if (lower(grammar.names[c]) == lower(name)) return c;
    }
    if (named) {
      throw EvaluationError("--map to " + name + ": the grammar has no class " + name +
                            " (its classes: " + list(grammar.names) + ")");
    }
    return static_cast<int>(EvaluationClasses::kIgnored);
  };
  // One decision per dataset class, shared by its colours and indexes.
  std::map<std::string, int> target;
  for (const std::string& name : dataset) {
    const auto it = mapping.find(name);
    if (it != mapping.end() && lower(it->second) == "ignored") {
      target[name] = EvaluationClasses::kIgnored;
    } else {
      target[name] = grammarClass(it == mapping.end() ? name : it->second, it != mapping.end());
    }
    if (ignored && target[name] == EvaluationClasses::kIgnored) ignored->push_back(name);
  }
  EvaluationClasses classes;
  classes.names = grammar.names;
  classes.from_palette = true;
  for (const auto& [colour, name] : palette.colours) {
    if (name == LabelPalette::kUnlabelled) {
      classes.unlabelled_colours.push_back(colour);
      continue;
    }
    classes.colour_to_class[colour] = target.at(name);
    if (target.at(name) == EvaluationClasses::kIgnored) classes.ignored_colour_names[colour] = name;
  }
  for (const auto& [index, name] : palette.indexes) {
    if (name == LabelPalette::kUnlabelled) {
      classes.unlabelled_indexes.push_back(index);
      continue;
    }
    classes.index_to_class[index] = target.at(name);
    if (target.at(name) == EvaluationClasses::kIgnored) classes.ignored_index_names[index] = name;
  }
  return classes;
}

}  // namespace lintra
