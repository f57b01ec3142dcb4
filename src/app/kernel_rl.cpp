#include "app/kernel_rl.h"

#include <QFileInfo>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>

#include "app/labelme.h"
#include "app/result_files.h"
#include "grammar/pixel_coordinates.h"
#include "numeric/image_convert.h"
#include "numeric/image_file.h"
#include "numeric/log.h"
#include "numeric/names.h"
#include "numeric/schedule.h"
#include "reward/gmm_reward.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"
#include "rl/agent_factory.h"
#include "rl/policy.h"

namespace lintra {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

QImage imageFromBytes(const Array<unsigned char>& a) { return qimageFromArray(Array<double>(a)); }

}  // namespace

bool ExperimentSettings::isValid(std::string* error) const {
  std::string message;
  if (!contains(policyKindNames(), policyKind)) {
    message = "unknown policy '" + policyKind + "' (one of " + joinNames(policyKindNames()) + ")";
  } else if (!contains(agentTypeNames(), agentType)) {
    message = "unknown agent '" + agentType + "' (one of " + joinNames(agentTypeNames()) + ")";
  } else if (!contains(scheduleKindNames(), scheduleKind)) {
    message =
        "unknown schedule '" + scheduleKind + "' (one of " + joinNames(scheduleKindNames()) + ")";
  } else if (!(scheduleStart > 0.0) || !(scheduleEnd > 0.0)) {
    message = "the schedule must run between positive values";
  } else if (!(policySigma >= 0.0)) {
    message = "the policy sigma must not be negative";
  } else if (gmmComponents < 1) {
    message = "a GMM needs at least one component per class";
  } else {
    const bool combo = agentType == "combo";
    const bool staged = isStaged2DAgentType(agentType);
    if (combo && stages.empty()) {
      message = "the combo agent needs stages NAME:EPISODES,...";
    } else if (!combo && !staged && !stages.empty()) {
      message = "the agent '" + agentType + "' takes no stages (combo, CoarseFine, Adaptive do)";
    }
    for (const AgentStage& s : stages) {
      if (!message.empty()) break;
      if (s.episodes < 1) {
        message = "the stage " + toString(s) + " must run at least one episode";
      } else if (combo && (s.agent.empty() || !contains(tabularTypeNames(), s.agent))) {
        message = "the combo stage " + toString(s) + " must name a tabular agent (one of " +
                  joinNames(tabularTypeNames()) + ")";
      } else if (staged && !s.agent.empty()) {
        message =
            "the stages of " + agentType + " are episode counts only (got " + toString(s) + ")";
      }
    }
  }
  if (!message.empty() && error != nullptr) *error = message;
  return message.empty();
}

std::string toString(const AgentStage& stage) {
  const std::string count = std::to_string(stage.episodes);
  return stage.agent.empty() ? count : stage.agent + ":" + count;
}

std::vector<AgentStage> parseStages(const std::string& text) {
  const auto trim = [](const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  };
  std::vector<AgentStage> stages;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string item = trim(text.substr(start, end - start));
    AgentStage stage;
    std::string count = item;
    const auto colon = item.rfind(':');
    if (colon != std::string::npos) {
      stage.agent = trim(item.substr(0, colon));
      count = trim(item.substr(colon + 1));
    }
    std::size_t used = 0;
    try {
      stage.episodes = std::stoi(count, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (count.empty() || used != count.size() || stage.episodes < 1 ||
        (colon != std::string::npos && stage.agent.empty())) {
      throw SetupError("the stage '" + item + "' is not NAME:EPISODES or EPISODES");
    }
    stages.push_back(stage);
    start = end + 1;
  }
  return stages;
}

KernelRL::KernelRL() = default;
KernelRL::~KernelRL() = default;

void KernelRL::openImage(const std::string& path) {
  setImage(path);
  opened_image_ = path;
  scaled_with_.reset();
  views_.clear();
  views_["original"] = readQImageFile(path);
  reward_ready_ = false;
  constraints_.clear();
}

void KernelRL::scaleImage(int height, const std::string& prefix, Resample kind) {
  const ScaledWith wanted{sourceImage(), prefix, height, kind};
  if (scaled_with_ == wanted) return;
  if (height == 0 && imageScale().isIdentity()) {
    scaled_with_ = wanted;
    return;
  }
  setImage(sourceImage(), height, kind, prefix + "_scaled.png");
  scaled_with_ = wanted;
  // A reward of another size scores the wrong pixels: rebuild it.
  reward_ready_ = false;
}

void KernelRL::scaleImageFor(int height,
                             const std::string& prefix,
                             const std::string& reward_kind) {
  scaleImage(height, prefix, rewardKindResample(reward_kind));
  if (const std::string warning = heightWarning(); !warning.empty()) {
    Log(LogLevel::kWarning) << "Warning: " << warning;
  }
}

std::string KernelRL::heightWarning() const {
  const int written = grammar().writtenForHeight();
  const int parsed = derivation().image().rows;
  if (written <= 0 || (2 * parsed >= written && parsed <= 2 * written)) return {};
  return "the image is parsed " + std::to_string(parsed) + " pixels high, far from the " +
         std::to_string(written) + " the grammar " + grammarFile() +
         " is written for: parse it resized with --height " + std::to_string(written) +
         " (the window's height field)";
}

void KernelRL::markImageEdited() {
  image_edited_ = true;
  reward_ready_ = false;
}

std::pair<Color, Scope2D> KernelRL::constraintFromPixels(const PixelRectangle& r) const {
  const cv::Rect2d drawn(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
  const ImageScale& scale = imageScale();
  return {r.color, scopeFromPixelRect(scale.parsedFromOriginal(drawn), scale.parsed().height)};
}

void KernelRL::addHardConstraint(const Color& color, const Scope2D& box) {
  constraints_.emplace_back(color, box);
}

void KernelRL::addConstraintBoxes(const std::vector<ConstraintBox>& boxes) {
  const int width = derivation().image().cols;
  const int height = derivation().image().rows;
  std::vector<std::pair<Color, Scope2D>> added;
  for (const ConstraintBox& box : boxes) {
    // Every shape of a parse lies inside the image: such a box only misleads the user.
    if (box.x < 0 || box.y < 0 || box.x + box.width > width || box.y + box.height > height) {
      Log(LogLevel::kWarning) << "constraint " << toString(box) << " reaches past the " << width
                              << "x" << height << " image: no shape of a parse can meet it";
    }
    Color color;
    try {
      color = classColor(box.className, grammar().classMap());
    } catch (const CoordinateListError& e) {
      throw CoordinateListError("constraint " + toString(box) + ": " + e.what());
    }
    added.push_back(
        constraintFromPixels(PixelRectangle{color, box.x, box.y, box.lastX(), box.lastY()}));
  }
  constraints_.insert(constraints_.end(), added.begin(), added.end());
}

void KernelRL::buildAgent(const ExperimentSettings& settings,
                          const std::string& prefix,
                          int episodes) {
  std::string error;
  if (!settings.isValid(&error)) throw SetupError(error);
  const std::string& image_file = derivation().name();
  if (image_file.empty() || !QFileInfo::exists(QString::fromStdString(image_file))) {
    throw SetupError("Invalid Image: " + image_file);
  }
  const cv::Mat grey_mat = readImageFileAs<SetupError>(image_file, cv::IMREAD_GRAYSCALE);
  if (grey_mat.empty()) throw SetupError("Invalid Image: " + image_file);
  const Array<double> grey = arrayFromMat<double>(grey_mat);
  const Policy policy = makePolicy(settings.policyKind,
                                   settings.scheduleKind,
                                   settings.scheduleStart,
                                   settings.scheduleEnd,
                                   episodes,
                                   settings.policySigma);
  agent_.reset();
  AgentConfig config(grammar(),
                     prefix,
                     grey,
                     episodes,
                     policy,
                     settings.scheduleStart,
                     settings.scheduleEnd,
                     settings.scheduleKind);
  const bool staged = isStaged2DAgentType(settings.agentType);
  for (const AgentStage& stage : settings.stages) {
    config.stageCounts.push_back(stage.episodes);
    if (!stage.agent.empty()) config.comboNames.push_back(stage.agent);
  }
  if (staged && config.stageCounts.empty() && episodes > 1) {
    config.stageCounts = {episodes / 2, episodes - episodes / 2};
  }
  if (!config.isValid(&error)) throw SetupError(error);
  try {
    agent_ = makeAgent(config, settings.agentType);
  } catch (const AgentError& e) {
    throw SetupError(e.what());
  }
  if (agent_->policy().isDataDriven()) {
    views_["priorX"] = viewOf(agent_->policy().profilePicture(grey, Axis::X), Resample::kPicture);
    views_["priorY"] = viewOf(agent_->policy().profilePicture(grey, Axis::Y), Resample::kPicture);
  }
}

bool KernelRL::setReward(const RewardRequest& request, const ExperimentSettings& settings) {
  const BuiltWith wanted{request.imageFile, request.kind, request.modelFile, request.priors};
  // Strokes kept since the reward learnt from them are the same examples: nothing to relearn.
  const bool painted = request.painted.has_value();
  if (wanted == reward_settings_ && !image_edited_ && reward_ready_ &&
      painted == reward_from_strokes_) {
    Log(LogLevel::kInfo) << "Using previously computed image support";
    return false;
  }
  const std::string& image = derivation().name();
  const ClassMap classes = grammar().classMap();
  std::unique_ptr<IReward> reward;
  std::optional<QImage> example;
  std::vector<std::pair<Color, Scope2D>> constraints = constraints_;
  // Example label images are of the source image's size; so is a GMM model given as one or as a
  // LabelMe annotation (the window takes an annotation as its reward file).
  std::optional<Array<unsigned char>> examples = request.painted;
  if (!examples && request.kind == "gmm" &&
      (isLabelMeFileName(request.modelFile) ||
       (hasImageExtension(request.modelFile) && !imageScale().isIdentity()))) {
    try {
      examples = loadPaintedExamples(request.modelFile, classes, imageScale().original());
    } catch (const std::exception& e) {
      throw SetupError("GMM file " + request.modelFile + ": " + e.what());
    }
  }
  // Every kind scores a shape through the same box test, so boxes constrain any reward.
  for (const PixelRectangle& r : request.rectangles) constraints.push_back(constraintFromPixels(r));
  if (!request.rectangles.empty() || (request.kind == "gmm" && examples)) {
    Log(LogLevel::kInfo) << constraints.size() << " hard constraint detected";
  }
  try {
    if (request.kind == "gmm" && examples) {
      example = imageFromBytes(*examples);
      auto gmm = std::make_unique<GMMReward>(image,
                                             classes,
                                             toParsed(*examples),
                                             settings.gmmComponents,
                                             request.prefix,
                                             request.priors);
      ResultWriter writer(request.prefix);
      writer.makeFolder();
      writer.writeGmmModel(*gmm);
      reward = std::move(gmm);
    } else {
      if (request.kind == "gmm" && hasImageExtension(request.modelFile)) {
        example = readQImageFile(request.modelFile);
      }
      reward = makeReward(
          request.kind, {image, request.modelFile, request.prefix, request.priors}, classes);
    }
  } catch (const RewardError& e) {
    throw SetupError(e.what());
  } catch (const std::exception& e) {
    if (isOutOfMemory(e)) throw;  // the machine, not the reward, failed: callers say so
    throw SetupError("the " + request.kind + " reward cannot be built: " + e.what());
  }
  if (!constraints.empty()) reward->setHardConstraints(constraints);
  environment_.setReward(*reward);
  constraints_ = std::move(constraints);
  if (example) views_["example"] = *example;
  reward_settings_ = wanted;
  image_edited_ = false;
  reward_ready_ = true;
  reward_from_strokes_ = painted;
  addRewardViews(*environment_.reward());
  return true;
}

void KernelRL::addRewardViews(const IReward& reward) {
  views_["classification"] = viewOf(reward.classificationImage(), Resample::kLabels);
  for (const auto& [name, scores] : reward.scores()) {
    const cv::Mat picture = matFromArray(rainbow(scores), CV_8U);
    views_["probas_" + name] = qimageFromMat(imageScale().toOriginal(picture, Resample::kPicture));
  }
}

QImage KernelRL::viewOf(const Array<unsigned char>& picture, Resample kind) const {
  if (imageScale().isIdentity()) return imageFromBytes(picture);
  return qimageFromMat(imageScale().toOriginal(matFromArray(picture, CV_8U), kind));
}

Array<unsigned char> KernelRL::toParsed(const Array<unsigned char>& picture) const {
  if (imageScale().isIdentity()) return picture;
  const cv::Mat parsed = imageScale().toParsed(matFromArray(picture, CV_8U), Resample::kLabels);
  return arrayFromMat<unsigned char>(parsed);
}

bool KernelRL::buildEnvironment(const RewardRequest& request, const ExperimentSettings& settings) {
  const auto configure = [&] {
    environment_.setRules(grammar());
    environment_.setDerivation(derivation());
    environment_.setRelativeStates(false);
    environment_.setMdlCost(0);
  };
  bool built = false;
  try {
    built = setReward(request, settings);
  } catch (...) {
    configure();
    throw;
  }
  configure();
  return built;
}

std::string KernelRL::rectify(const Corners& corners, const std::string& prefix) {
  const std::string out = rectifyFile(sourceImage(), corners, prefix);
  setImage(out);
  scaled_with_.reset();
  views_["rectification"] = readQImageFile(out);
  // A reward of the unrectified picture scores the wrong pixels: rebuild it.
  reward_ready_ = false;
  return out;
}

void KernelRL::takeBest(const Shape2D& best) {
  if (best.hasTree()) derivation() = best;
}

}  // namespace lintra
