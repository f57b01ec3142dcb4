#include "numeric/load_problems.h"

#include "numeric/log.h"

namespace lintra {
namespace {

thread_local LoadProblems* innermost = nullptr;

}  // namespace

LoadProblems::LoadProblems() : outer_(innermost) { innermost = this; }

LoadProblems::~LoadProblems() { innermost = outer_; }

std::string LoadProblems::summary() const {
  if (lines_.empty()) return {};
  if (lines_.size() == 1) return "a problem: " + lines_.front();
  return std::to_string(lines_.size()) + " problems, the first: " + lines_.front();
}

void reportLoadProblem(const std::string& line) {
  logWarning(line);
  if (innermost != nullptr) innermost->lines_.push_back(line);
}

}  // namespace lintra
