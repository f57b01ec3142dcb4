#pragma once

// One collection point for the problems met while loading an input that is read on after a
// problem (a grammar file and the scripts it holds): each problem is logged as a warning line
// and also recorded by the innermost LoadProblems open on the calling thread, so that the
// loader can refuse the input once it has been read through.

#include <string>
#include <vector>

namespace lintra {

// Records the problems reported on this thread while it lives. Collectors nest: a problem goes
// to the innermost one only. Not movable: the thread keeps a pointer to it.
class LoadProblems {
 public:
  LoadProblems();
  ~LoadProblems();
  LoadProblems(const LoadProblems&) = delete;
  LoadProblems& operator=(const LoadProblems&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }
  // "a problem: <first>" or "N problems, the first: <first>"; empty when there is none.
  std::string summary() const;

 private:
  friend void reportLoadProblem(const std::string& line);

  LoadProblems* outer_;
  std::vector<std::string> lines_;
};

// Logs `line` as a warning and records it in the innermost LoadProblems of this thread, if any.
void reportLoadProblem(const std::string& line);

}  // namespace lintra
