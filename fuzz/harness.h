#pragma once

// Fuzz harnesses: each feeds one input to one reader of the program. A harness returns normally
// whether the reader accepted the input or refused it with its documented error; a crash, a
// sanitizer report, a hang, an exception of another type or a failed consistency check
// (a file the program wrote itself that it cannot read back) is a finding.

#include <string>
#include <string_view>
#include <vector>

namespace lintra::fuzz {

// What the harness's main reader made of an input.
struct Outcome {
  bool accepted = false;
  std::string message;  // the refusal, naming the file and what is wrong
};

struct Target {
  const char* name;  // also the corpus folder name under fuzz/corpus/
  Outcome (*run)(std::string_view input);
};

// Every harness of the core libraries, in the order scripts/fuzz runs them.
const std::vector<Target>& targets();
// The harnesses of the application library (lintra_fuzz_app_harness).
const std::vector<Target>& appTargets();
// The harness of that name, or null.
const Target* findTarget(std::string_view name);

// A private folder for the files the harnesses write (on /dev/shm when there is one), removed
// at exit. Each process has its own, so parallel fuzz workers do not collide.
const std::string& scratchFolder();
// Writes `bytes` to scratchFolder() + "/" + name and returns that path.
std::string writeScratchFile(const std::string& name, std::string_view bytes);
// Writes a picture file named stem + "." + one of `extensions`, picked by the input's first byte,
// holding the rest of the input; returns its path.
std::string writeScratchPicture(const std::string& stem,
                                std::string_view input,
                                const std::vector<std::string>& extensions);
// Aborts naming `what` when `condition` is false: libFuzzer keeps the input as a crash.
void check(bool condition, const char* what);

// Text matrix (readText, then readTextChars on the same text).
Outcome textMatrix(std::string_view input);
// GMM model file (load, then loadWithNames with the classes wall, window, door).
Outcome gmmModel(std::string_view input);
// Forest file, then classification of patches of a small image.
Outcome forestFile(std::string_view input);
// Grammar XML with includes. The input holds up to four files separated by lines "%%%": main.xml,
// then a.xml, b.xml and c.xml, which it may include; includes resolve inside the scratch folder
// only. An accepted grammar is then derived on a canvas, up to 2000 rule applications. Python
// code (Expression, Condition) runs under a time limit of 0.05 s when it is plain arithmetic
// and control flow; inputs with imports, file access or big literals are skipped.
Outcome grammarXml(std::string_view input);
// Picture file: the first byte picks the name's extension (png, jpg, bmp, tif, ppm, pgm, pfm,
// hdr, webp, ras, pam, jp2), the rest is the file, read under a limit of 4 megapixels.
Outcome imageFile(std::string_view input);
// Depth map (a text matrix; 0 means no depth), analysed as the depth reward does.
Outcome depthMap(std::string_view input);
// Replay file naming grammar.xml and image.png of the scratch folder (written once: a small
// grammar with splits, repeats and variables, and a 40 x 30 picture), then derived. Paths
// outside the scratch folder are skipped.
Outcome replayFile(std::string_view input);

// Corner list of the command line and the window (parseCorners, then rectification of a small
// picture). In lintra_fuzz_app_harness, as the four below.
Outcome cornerList(std::string_view input);
// Label picture (colour or index) decoded in the classes wall, window, door, then scored against
// itself: every pixel of a class must agree.
Outcome labelImage(std::string_view input);
// Run summary JSON as batch reads it; an accepted one must read back from its own JSON.
Outcome runSummary(std::string_view input);
// Command-line values, one option a line ("--episodes 12"): --episodes, --seed,
// --script-timeout, --size, --stages, --search, read as the commands read them.
Outcome optionValues(std::string_view input);

}  // namespace lintra::fuzz
