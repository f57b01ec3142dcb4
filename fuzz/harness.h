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

// Text matrix (readText, then readTextChars on the same text).
Outcome textMatrix(std::string_view input);
// GMM model file (load, then loadWithNames with the classes wall, window, door).
Outcome gmmModel(std::string_view input);
// Forest file, then classification of patches of a small image.
Outcome forestFile(std::string_view input);
// Grammar XML with includes. The input holds up to four files separated by lines "%%%": main.xml,
// then a.xml, b.xml and c.xml, which it may include; includes resolve inside the scratch folder
// only. Inputs with Python code (Expression, Condition) are skipped: that code would run.
Outcome grammarXml(std::string_view input);
// Replay file naming grammar.xml and image.png of the scratch folder (written once: a small
// grammar with splits, repeats and variables, and a 40 x 30 picture), then derived. Paths
// outside the scratch folder are skipped.
Outcome replayFile(std::string_view input);

// Corner list of the command line and the window (parseCorners, then rectification of a small
// picture). In lintra_fuzz_app_harness.
Outcome cornerList(std::string_view input);

}  // namespace lintra::fuzz
