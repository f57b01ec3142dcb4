#pragma once

// The label formats of public façade datasets: which colour or index of their label files is
// which of their classes, and how those classes become a grammar's.

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "grammar/color.h"
#include "reward/label_image.h"

namespace lintra {

// A dataset's label values and the class each stands for, in the dataset's own class names.
// The class name "unlabelled" marks values that label nothing: no class, never reported.
struct LabelPalette {
  static constexpr const char* kUnlabelled = "unlabelled";

  std::string name;                      // a built-in palette's name, or the file read
  std::map<Color, std::string> colours;  // alpha 1.0
  std::map<int, std::string> indexes;    // label-index images and text matrices

  // Every class name of the palette, "unlabelled" excepted, once each, sorted.
  std::vector<std::string> classNames() const;
};

// The built-in palettes' names, lower case: "cmp", "ecp", "etrims", "graz50", "labelmefacade",
// "parisartdeco".
std::vector<std::string> builtinPaletteNames();

// Reads a palette file: one entry per line, the label value then the class name (the rest of
// the line); a value is "#rrggbb", "r,g,b" (0-255 each) or an integer index; blank lines and
// lines starting with '#' and a space are skipped. Throws EvaluationError naming the source and
// line of an entry that cannot be read, a value given twice, or no entry at all.
LabelPalette parsePalette(std::istream& in, const std::string& source_name);

// A built-in palette by its name (in any case), else the palette file of that path. Throws
// EvaluationError naming the built-in palettes when it is neither.
LabelPalette loadPalette(const std::string& name_or_file);

// "door=wall,car=ignored" as dataset class -> grammar class (or "ignored"). Throws
// EvaluationError naming the entry that is not "name=name" or a class given twice.
std::map<std::string, std::string> parseClassMapping(const std::string& text);

// The classes of `grammar` read through `palette`: a dataset class becomes the grammar class
// `mapping` names ("ignored": none), else the grammar class of its own name (in any case), else
// none (it is ignored). Throws EvaluationError for a mapping from a class the palette lacks or
// to a class the grammar lacks. `ignored`, when given, receives the dataset classes ignored.
EvaluationClasses applyPalette(const EvaluationClasses& grammar,
                               const LabelPalette& palette,
                               const std::map<std::string, std::string>& mapping,
                               std::vector<std::string>* ignored = nullptr);

}  // namespace lintra
