#pragma once

#include <QImage>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/coordinate_lists.h"
#include "app/kernel2d.h"
#include "app/rectification.h"
#include "grammar/color.h"
#include "grammar/scope2d.h"
#include "numeric/array.h"
#include "reward/class_priors.h"
#include "rl/agent.h"
#include "rl/environment.h"

namespace lintra {

// A problem with the settings of a run, for the user as it stands (the window shows it in its
// "Settings Error!" box, the command line prints it).
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One stage of a staged learner: a combo stage names its agent type, a stage of the CoarseFine
// and Adaptive agents names none (the basis is refined between stages).
struct AgentStage {
  std::string agent;  // a tabular agent type for the combo; empty for the staged 2-D agents
  int episodes = 0;   // episodes of the stage, positive
  bool operator==(const AgentStage&) const = default;
};

// "NAME:EPISODES" or "EPISODES".
std::string toString(const AgentStage& stage);
// "NAME:EPISODES,..." (combo) or "EPISODES,..." (staged 2-D agents); blanks allowed around the
// items. Throws SetupError naming the bad item.
std::vector<AgentStage> parseStages(const std::string& text);

// The learning settings of a run. The defaults are the fixed settings of the light edition.
struct ExperimentSettings {
  std::string policyKind = "e-dd";  // a name of policyKindNames()
  std::string scheduleKind =
      "exp";                   // exploration and learning-rate schedules: exp, affine, inverse
  double scheduleStart = 1.0;  // exploration and learning rate at the first episode
  double scheduleEnd = 0.01;   // ... at the last
  double policySigma = 1.0;    // smoothing of the policy's edge profiles, pixels
  std::string agentType = "Qlearning";  // a name of agentTypeNames()
  int gmmComponents = 3;                // Gaussians per class of a GMM learnt from examples
  // Stages of the "combo" agent (required, each naming a tabular agent) or of the "CoarseFine"
  // and "Adaptive" agents (numbers only; without them the run is split into two halves, refined
  // once in the middle). Other agents take none.
  std::vector<AgentStage> stages;

  bool isValid(std::string* error) const;
};

// A rectangle drawn on the image, in pixels of the picture shown (origin top-left, corners
// included).
struct PixelRectangle {
  Color color;
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
};

// What the reward is built from.
struct RewardRequest {
  std::string imageFile;  // the image as the user named it (re-use compares this name)
  std::string kind;       // "gmm", "rf", "hue", "custom", "simple", "depth"
  std::string modelFile;  // model, example label image, forest, depth map or score-file prefix
  std::string prefix;     // output prefix for the files a reward writes
  // Examples painted on the image, (W, H, 3) RGB; a GMM is then learnt from them and saved.
  std::optional<Array<unsigned char>> painted;
  std::vector<PixelRectangle> rectangles;    // boxes drawn on the image: constraints of any kind
  ClassPriors priors = ClassPriors::kEqual;  // class priors of a gmm or rf reward
};

// One experiment: the grammar, the image's derivation, the environment and the agent, the
// reward with its re-use state, the hard constraints and the named pictures ("views") the set-up
// makes. The window's controller and the command line drive the same instance type.
class KernelRL : public Kernel2D {
 public:
  KernelRL();
  ~KernelRL() override;

  // The whole-image derivation of `path` and a fresh experiment on it: the views are emptied
  // but for "original", the reward must be rebuilt and the hard constraints are forgotten.
  // Throws ImageReadError (the previous image stays).
  void openImage(const std::string& path);
  // The image opened or rectified last (sourceImage()) is parsed resized to `height` rows
  // (ImageScale; 0: as it is), written to prefix + "_scaled.png"; every result is still written
  // at its size. A new scale means a new reward; asking again for the one held changes nothing.
  // Throws ImageReadError (ImageSizeError beyond the pixel limit) or FileWriteError.
  void scaleImage(int height, const std::string& prefix, Resample kind);
  // scaleImage with the resampling `reward_kind` needs (rewardKindResample), then
  // heightWarning(), when there is one, on the log as a warning.
  void scaleImageFor(int height, const std::string& prefix, const std::string& reward_kind);
  // One line when the image parsed is far from the height the grammar says it is written for
  // (outside half to twice it), naming the height to parse at; empty otherwise.
  std::string heightWarning() const;
  // The image file opened last, as named (rectification does not change it).
  const std::string& openedImage() const { return opened_image_; }
  // The user painted on the image: the next reward is built anew.
  void markImageEdited();
  bool rewardReady() const { return reward_ready_; }

  // The box of a rectangle drawn on the source image (sourceImage(), as shown), in grammar
  // coordinates of the image parsed.
  std::pair<Color, Scope2D> constraintFromPixels(const PixelRectangle& r) const;
  void addHardConstraint(const Color& color, const Scope2D& box);
  // Adds boxes given in pixels of the source image (origin top-left; the rectified one after
  // rectify, before any resizing), each holding a shape of its grammar class, as hard
  // constraints of the next reward; all or none. Throws
  // CoordinateListError "constraint CLASS:X,Y,W,H: ..." for a class the grammar does not have.
  void addConstraintBoxes(const std::vector<ConstraintBox>& boxes);
  const std::vector<std::pair<Color, Scope2D>>& hardConstraints() const { return constraints_; }

  // Builds the agent (replacing the previous one) for `episodes` episodes on the image in grey
  // levels, with the settings' stages, and the views "priorX", "priorY" for a data-driven
  // policy. Throws SetupError with
  // "Invalid Image: " when the image file is gone, or naming the setting at fault.
  void buildAgent(const ExperimentSettings& settings, const std::string& prefix, int episodes);
  // Builds the reward, or keeps the one held when image, kind and model are unchanged and the
  // image was not painted on since (strokes the held reward learnt from count as unchanged;
  // returns false then, true for a new reward). Makes the views
  // "classification", "probas_<class>" and, for GMM examples, "example"; a GMM learnt from
  // painted examples is saved to prefix + "_gmm.txt". Throws SetupError; the reward and the
  // re-use state are then unchanged.
  bool setReward(const RewardRequest& request, const ExperimentSettings& settings = {});
  // setReward, then the environment's rules, derivation, absolute states and no MDL cost.
  // The environment is configured even when the reward fails (the error is rethrown).
  bool buildEnvironment(const RewardRequest& request, const ExperimentSettings& settings = {});

  // Rectifies the source image into prefix + "_rectification.png", which becomes the image
  // parsed next (at its own size until scaleImage) and the view "rectification". The reward must
  // be rebuilt afterwards. Throws RectificationError (nothing changes then).
  std::string rectify(const Corners& corners, const std::string& prefix);

  // The experiment's derivation becomes the run's best parse (when it has one).
  void takeBest(const Shape2D& best);

  Environment& environment() { return environment_; }
  const Environment& environment() const { return environment_; }
  const Agent* agent() const { return agent_.get(); }
  const std::map<std::string, QImage>& views() const { return views_; }
  void setView(const std::string& name, const QImage& image) { views_[name] = image; }

 private:
  struct BuiltWith {
    std::string image_file, kind, model_file;
    ClassPriors priors = ClassPriors::kEqual;
    bool operator==(const BuiltWith&) const = default;
  };
  void addRewardViews(const IReward& reward);
  // A picture of the image parsed as a view, at the source image's size.
  QImage viewOf(const Array<unsigned char>& picture, Resample kind) const;
  // A picture of the source image's size (painted examples) at the size parsed.
  Array<unsigned char> toParsed(const Array<unsigned char>& picture) const;

  // What the image parsed was last resized with, to keep the reward when it is asked again.
  struct ScaledWith {
    std::string source, prefix;
    int height = 0;
    Resample kind = Resample::kPicture;
    bool operator==(const ScaledWith&) const = default;
  };

  Environment environment_;
  std::unique_ptr<Agent> agent_;
  std::map<std::string, QImage> views_;
  std::vector<std::pair<Color, Scope2D>> constraints_;
  BuiltWith reward_settings_;
  std::optional<ScaledWith> scaled_with_;
  std::string opened_image_;
  bool image_edited_ = false;
  bool reward_ready_ = false;
  bool reward_from_strokes_ = false;  // the reward held was learnt from painted examples
};

}  // namespace lintra
