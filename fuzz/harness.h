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

// Every harness, in the order scripts/fuzz runs them.
const std::vector<Target>& targets();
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

}  // namespace lintra::fuzz
