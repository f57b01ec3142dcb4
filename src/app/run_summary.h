#pragma once

#include <QJsonObject>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "numeric/image_scale.h"

namespace lintra {

// The exact optimum recorded beside a learning run.
struct OptimumReport {
  double optimum = 0.0;                     // best return over every parse
  std::optional<double> returnOverOptimum;  // the run's best return / optimum; none when the
                                            // optimum is not positive
  int sequenceLength = 0;                   // rules of the optimal parse
  double states = 0.0;                      // (symbol, shape) states visited
  double seconds = 0.0;                     // time to compute it
  std::string mode = "exact";               // or "coarse-to-fine": not always the best parse
  double memoryBytes = 0.0;                 // the search's largest memo
  std::string error;                        // why there is no optimum; the rest is unset then
};

// What one learner of a run did.
struct LearnerResult {
  unsigned seed = 0;
  int episodes = 0;         // episodes it ran
  double bestReturn = 0.0;  // 0 when it kept no parse
  std::string stopReason;   // stopReason() of its loop: "episodes", "stop request", "patience"
};

// What one parse run records in P_summary.json: its inputs, its learner settings and its
// outcome. `parse` and the window write it; `batch` reads it back to skip and tabulate runs.
struct RunSummary {
  // The inputs as the user named them.
  std::string image;        // the image file given
  std::string parsedImage;  // the file parsed (the rectified image after --rectify, then its
                            // resized copy with a height)
  std::string grammar;
  std::string reward;                         // reward kind
  std::string model;                          // model file, empty when none
  std::string examples;                       // example label image, empty when none
  std::string priors = "equal";               // class priors asked for: "equal" or "learnt"
  std::map<std::string, double> classPriors;  // the prior of each class the reward assumed;
                                              // empty for kinds without priors
  std::vector<std::string> constraints;       // "CLASS:X,Y,W,H" in pixels of the image
                                              // (rectified, when it was), whatever the height
  std::string rectify;  // the corners "x1,y1 x2,y2 x3,y3 x4,y4", empty when none
  int height = 0;       // the height asked to parse at, 0 when none
  // From the image (rectified, when it was) to the image parsed; every picture and label image
  // of the run is at the original size, the tree in pixels of the parsed one.
  ImageScale scale;

  // Learner settings.
  std::string agent;
  std::string policy;
  std::string schedule;
  double scheduleStart = 0.0;
  double scheduleEnd = 0.0;
  double policySigma = 0.0;
  int gmmComponents = 0;
  std::vector<std::string> stages;  // "NAME:EPISODES" or "EPISODES", empty without stages

  // Outcome.
  unsigned seed = 0;
  int episodesRequested = 0;
  int episodesRun = 0;
  bool stopped = false;  // a stop request ended the run before its last episode
  // Why the run ended: "episodes" (every one ran), "stop request" (Ctrl-C, a signal, a batch's
  // time limit, Stop), "patience" (no improvement for `patience` settled episodes), "exact
  // search" (no episode ran).
  std::string stopReason;
  int patience = 0;  // the patience applied, 0 for none
  // The learners: how many were asked for and ran, which one's best parse is the run's and
  // why fewer ran than asked (empty when they did). Learner 0 has `seed`.
  int learnersRequested = 1;
  int winner = 0;
  std::string learnersReason;
  std::vector<LearnerResult> learners;
  int episodesAllLearners = 0;  // episodes every learner ran together
  double bestReturn = 0.0;
  int bestSequenceLength = 0;  // 0 when no greedy episode completed a parse
  double wallTimeSeconds = 0.0;
  double learningSeconds = 0.0;
  double episodesPerSecond = 0.0;  // episodes of every learner together per learning second
  std::string searchRequested;     // "auto", "optimum" or "learn": what the user asked for
  std::string search;              // "optimum" or "learn": what produced the best parse
  std::string searchReason;        // why `auto` learnt, empty otherwise
  std::string message;             // one line for the user
  std::vector<std::string> views;  // the view pictures written, P_<view>.png
  std::optional<OptimumReport> optimum;
  QJsonObject measures;  // FacadeMeasures of the best parse; empty when there is none

  QJsonObject toJson() const;
  // None when a key of the outcome is missing or of the wrong type (a run that never finished
  // writing, or another file).
  static std::optional<RunSummary> fromJson(const QJsonObject& json);
};

// {"original_width", "original_height", "parsed_width", "parsed_height", "scale_x", "scale_y"}:
// what every summary records of the sizes (scale = parsed / original).
QJsonObject scaleJson(const ImageScale& scale);

// The inputs a finished run must have had to stand for the run asked for now (a batch skips an
// image only then). Files are compared by the file they name, not by spelling.
struct RunRequest {
  std::string image;
  std::string grammar;
  std::string reward;            // reward kind
  std::string model;             // empty when none
  std::string examples;          // empty when none
  std::string priors = "equal";  // "equal" or "learnt"
  int height = 0;                // the height to parse at, 0 for the image as it is
  int episodes = 0;
  std::string search;  // "auto", "optimum" or "learn"
};

// Why `summary` does not record a completed run of `request`, one line ("the run was stopped",
// "grammar a.xml, not b.xml"); empty when it does.
std::string summaryMismatch(const RunSummary& summary, const RunRequest& request);

// The summary stored in `path`; none when the file is missing or not a run summary.
std::optional<RunSummary> readRunSummary(const std::string& path);

}  // namespace lintra
