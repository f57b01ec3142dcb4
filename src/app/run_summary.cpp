#include "app/run_summary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

namespace lintra {

namespace {

QJsonArray stringArray(const std::vector<std::string>& list) {
  QJsonArray array;
  for (const std::string& s : list) array.append(QString::fromStdString(s));
  return array;
}

std::vector<std::string> stringList(const QJsonValue& value) {
  std::vector<std::string> list;
  for (const QJsonValue& v : value.toArray()) list.push_back(v.toString().toStdString());
  return list;
}

std::string text(const QJsonObject& o, const char* key) {
  return o.value(key).toString().toStdString();
}

QString qtext(const std::string& s) { return QString::fromStdString(s); }

QJsonObject numberObject(const std::map<std::string, double>& values) {
  QJsonObject o;
  for (const auto& [name, v] : values) o[qtext(name)] = v;
  return o;
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a == b;
  std::error_code error_a, error_b;
  const std::filesystem::path canonical_a = std::filesystem::weakly_canonical(a, error_a);
  const std::filesystem::path canonical_b = std::filesystem::weakly_canonical(b, error_b);
  if (error_a || error_b) return a == b;
  return canonical_a == canonical_b;
}

std::string orNone(const std::string& s) { return s.empty() ? std::string("none") : s; }

QJsonObject learnersJson(const RunSummary& s) {
  QJsonArray each;
  for (const LearnerResult& r : s.learners) {
    each.append(QJsonObject{{"seed", static_cast<double>(r.seed)},
                            {"episodes", r.episodes},
                            {"best_return", r.bestReturn},
                            {"stop_reason", qtext(r.stopReason)}});
  }
  return QJsonObject{{"requested", s.learnersRequested},
                     {"ran", static_cast<int>(s.learners.size())},
                     {"winner", s.winner},
                     {"reason", qtext(s.learnersReason)},
                     {"episodes", s.episodesAllLearners},
                     {"each", each}};
}

}  // namespace

QJsonObject scaleJson(const ImageScale& scale) {
  return QJsonObject{{"original_width", scale.original().width},
                     {"original_height", scale.original().height},
                     {"parsed_width", scale.parsed().width},
                     {"parsed_height", scale.parsed().height},
                     {"scale_x", scale.scaleX()},
                     {"scale_y", scale.scaleY()}};
}

QJsonObject RunSummary::toJson() const {
  const QJsonObject inputs{{"image", qtext(image)},
                           {"parsed_image", qtext(parsedImage)},
                           {"grammar", qtext(grammar)},
                           {"reward", qtext(reward)},
                           {"model", qtext(model)},
                           {"examples", qtext(examples)},
                           {"priors", qtext(priors)},
                           {"class_priors", numberObject(classPriors)},
                           {"constraints", stringArray(constraints)},
                           {"rectify", qtext(rectify)},
                           {"height", height}};
  QJsonObject settings{{"agent", qtext(agent)},
                       {"policy", qtext(policy)},
                       {"schedule", qtext(schedule)},
                       {"schedule_start", scheduleStart},
                       {"schedule_end", scheduleEnd},
                       {"policy_sigma", policySigma},
                       {"gmm_components", gmmComponents}};
  if (!stages.empty()) settings["stages"] = stringArray(stages);
  QJsonObject json{{"inputs", inputs},
                   {"settings", settings},
                   {"seed", static_cast<double>(seed)},
                   {"episodes_requested", episodesRequested},
                   {"episodes_run", episodesRun},
                   {"status", stopped ? "stopped" : "completed"},
                   {"stop_reason", qtext(stopReason)},
                   {"patience", patience},
                   {"learners", learnersJson(*this)},
                   {"best_return", bestReturn},
                   {"best_sequence_length", bestSequenceLength},
                   {"wall_time_seconds", wallTimeSeconds},
                   {"learning_seconds", learningSeconds},
                   {"episodes_per_second", episodesPerSecond},
                   {"search_requested", qtext(searchRequested)},
                   {"search", qtext(search)},
                   {"search_reason", qtext(searchReason)},
                   {"message", qtext(message)},
                   {"views", stringArray(views)},
                   {"scale", scaleJson(scale)}};
  if (!measures.isEmpty()) json["measures"] = measures;
  if (optimum) {
    if (!optimum->error.empty()) {
      json["optimum"] = QJsonObject{{"error", qtext(optimum->error)}};
    } else {
      json["optimum"] = QJsonObject{
          {"optimum", optimum->optimum},
          {"return_over_optimum",
           optimum->returnOverOptimum ? QJsonValue(*optimum->returnOverOptimum) : QJsonValue()},
          {"optimum_sequence_length", optimum->sequenceLength},
          {"mode", qtext(optimum->mode)},
          {"states", optimum->states},
          {"memory_bytes", optimum->memoryBytes},
          {"seconds", optimum->seconds}};
    }
  }
  return json;
}

std::optional<RunSummary> RunSummary::fromJson(const QJsonObject& json) {
  for (const char* key : {"best_return", "episodes_run", "episodes_requested", "seed"}) {
    if (!json.value(key).isDouble()) return std::nullopt;
  }
  if (!json.value("status").isString()) return std::nullopt;
  // JSON numbers are doubles: a seed that is no unsigned integer would not convert.
  const double seed = json.value("seed").toDouble();
  if (!(seed >= 0.0 && seed <= std::numeric_limits<unsigned>::max()) || seed != std::floor(seed)) {
    return std::nullopt;
  }
  RunSummary s;
  const QJsonObject inputs = json.value("inputs").toObject();
  s.image = text(inputs, "image");
  s.parsedImage = text(inputs, "parsed_image");
  s.grammar = text(inputs, "grammar");
  s.reward = text(inputs, "reward");
  s.model = text(inputs, "model");
  s.examples = text(inputs, "examples");
  // Summaries written before priors could be chosen had equal ones.
  s.priors = inputs.value("priors").toString("equal").toStdString();
  const QJsonObject class_priors = inputs.value("class_priors").toObject();
  for (auto it = class_priors.begin(); it != class_priors.end(); ++it) {
    s.classPriors[it.key().toStdString()] = it.value().toDouble();
  }
  s.constraints = stringList(inputs.value("constraints"));
  s.rectify = text(inputs, "rectify");
  s.measures = json.value("measures").toObject();
  s.height = inputs.value("height").toInt();
  const QJsonObject scale = json.value("scale").toObject();
  const cv::Size original(scale.value("original_width").toInt(),
                          scale.value("original_height").toInt());
  const cv::Size parsed(scale.value("parsed_width").toInt(), scale.value("parsed_height").toInt());
  s.scale = ImageScale::between(original, parsed);
  const QJsonObject settings = json.value("settings").toObject();
  s.agent = text(settings, "agent");
  s.policy = text(settings, "policy");
  s.schedule = text(settings, "schedule");
  s.scheduleStart = settings.value("schedule_start").toDouble();
  s.scheduleEnd = settings.value("schedule_end").toDouble();
  s.policySigma = settings.value("policy_sigma").toDouble();
  s.gmmComponents = settings.value("gmm_components").toInt();
  s.stages = stringList(settings.value("stages"));
  s.seed = static_cast<unsigned>(seed);
  s.episodesRequested = json.value("episodes_requested").toInt();
  s.episodesRun = json.value("episodes_run").toInt();
  s.stopped = json.value("status").toString() == "stopped";
  s.stopReason = text(json, "stop_reason");
  s.patience = json.value("patience").toInt();
  // Summaries written before learners ran in parallel had one.
  const QJsonObject learners = json.value("learners").toObject();
  s.learnersRequested = learners.value("requested").toInt(1);
  s.winner = learners.value("winner").toInt();
  s.learnersReason = text(learners, "reason");
  s.episodesAllLearners = learners.value("episodes").toInt(s.episodesRun);
  for (const QJsonValue& v : learners.value("each").toArray()) {
    const QJsonObject o = v.toObject();
    s.learners.push_back({static_cast<unsigned>(o.value("seed").toDouble()),
                          o.value("episodes").toInt(),
                          o.value("best_return").toDouble(),
                          text(o, "stop_reason")});
  }
  s.bestReturn = json.value("best_return").toDouble();
  s.bestSequenceLength = json.value("best_sequence_length").toInt();
  s.wallTimeSeconds = json.value("wall_time_seconds").toDouble();
  s.learningSeconds = json.value("learning_seconds").toDouble();
  s.episodesPerSecond = json.value("episodes_per_second").toDouble();
  s.searchRequested = text(json, "search_requested");
  s.search = text(json, "search");
  s.searchReason = text(json, "search_reason");
  s.message = text(json, "message");
  s.views = stringList(json.value("views"));
  if (json.value("optimum").isObject()) {
    const QJsonObject o = json.value("optimum").toObject();
    OptimumReport report;
    report.error = text(o, "error");
    report.optimum = o.value("optimum").toDouble();
    if (o.value("return_over_optimum").isDouble()) {
      report.returnOverOptimum = o.value("return_over_optimum").toDouble();
    }
    report.sequenceLength = o.value("optimum_sequence_length").toInt();
    report.states = o.value("states").toDouble();
    report.seconds = o.value("seconds").toDouble();
    report.mode = o.value("mode").toString("exact").toStdString();
    report.memoryBytes = o.value("memory_bytes").toDouble();
    s.optimum = report;
  }
  return s;
}

std::string summaryMismatch(const RunSummary& s, const RunRequest& r) {
  if (s.stopped) {
    return "the run was stopped after " + std::to_string(s.episodesRun) + " of " +
           std::to_string(s.episodesRequested) + " episodes";
  }
  const std::pair<const char*, std::pair<std::string, std::string>> files[] = {
      {"image", {s.image, r.image}},
      {"grammar", {s.grammar, r.grammar}},
      {"model", {s.model, r.model}},
      {"examples", {s.examples, r.examples}},
  };
  for (const auto& [what, names] : files) {
    if (!sameFile(names.first, names.second)) {
      return std::string(what) + " " + orNone(names.first) + ", not " + orNone(names.second);
    }
  }
  if (s.reward != r.reward) return "reward " + orNone(s.reward) + ", not " + r.reward;
  if (s.priors != r.priors) return s.priors + " priors, not " + r.priors;
  if (s.height != r.height) {
    return "height " + std::to_string(s.height) + ", not " + std::to_string(r.height);
  }
  if (s.episodesRequested != r.episodes) {
    return std::to_string(s.episodesRequested) + " episodes, not " + std::to_string(r.episodes);
  }
  if (s.searchRequested != r.search) {
    return "search " + orNone(s.searchRequested) + ", not " + r.search;
  }
  return {};
}

std::optional<RunSummary> readRunSummary(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (!doc.isObject()) return std::nullopt;
  return RunSummary::fromJson(doc.object());
}

}  // namespace lintra
