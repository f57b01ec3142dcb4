#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/shape2d.h"

namespace lintra {

class Grammar2D;

// A rule-index sequence that cannot drive a derivation to its end (exhausted, an index outside
// the rule list, a replay file that cannot be read). The message names the position and index.
class SequenceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The contents of a replay file: the image, the grammar, the height the image was parsed at
// and the rule indexes to apply.
struct ReplayFile {
  std::string image_path;
  std::string grammar_path;
  int height = 0;  // rows of the resized image the parse was made on (ImageScale); 0: as it is
  std::vector<int> sequence;
};

// A path as a replay file spells it: as it is, or in double quotes (with \" and \\ escaped)
// when it holds a blank, a quote or a backslash, so that readReplayFile reads it back whole.
std::string replayPathField(const std::string& path);

// Derivations from a recorded sequence of rule indexes (indexes into the whole expanded rule
// list): rebuilds the best parse after learning, or a reference parse to compare it with.
// A derivation either completes or leaves `out` untouched.
class Driver2D {
 public:
  // Derives on a blank width x height canvas whose root symbol is the default symbol (id -1).
  void derive(Shape2D& out,
              const std::vector<int>& sequence,
              double width,
              double height,
              const Grammar2D& grammar) const;
  // Derives on the whole-image shape of an image file. Throws ImageReadError for a missing or
  // undecodable image.
  void derive(Shape2D& out,
              const std::vector<int>& sequence,
              const std::string& image_path,
              const Grammar2D& grammar) const;
  // Derives on the root of `start` (its image and name kept).
  void derive(Shape2D& out,
              const std::vector<int>& sequence,
              Shape2D start,
              const Grammar2D& grammar) const;
  // Derives the parse a replay file describes (its grammar loaded and expanded) on its image
  // resized to the height it records. Throws SequenceError when the replay file or its grammar
  // file cannot be read, ImageReadError when its image cannot.
  void replay(Shape2D& out, const std::string& sequence_file) const;

  // Reads a replay file: image path, grammar path, optionally "height N" (the image was parsed
  // resized to N rows), then rule indexes, separated by white space. Relative paths that do not
  // exist from the working directory are taken from the file's folder. Throws SequenceError when
  // the file cannot be read, its height is not a positive number or it holds something that is
  // not an index.
  static ReplayFile readReplayFile(const std::string& path);
  // The word before the height in a replay file.
  static constexpr const char* kHeightWord = "height";

 private:
  // Applies sequence entries to the leaves of `derivation`, depth first.
  void deriveFrom(Shape2D& derivation,
                  const std::vector<int>& sequence,
                  const Grammar2D& grammar) const;
};

}  // namespace lintra
