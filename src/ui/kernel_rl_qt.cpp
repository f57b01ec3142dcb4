#include "ui/kernel_rl_qt.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStatusBar>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>

#include "grammar/grammar_limits.h"
#include "numeric/atomic_file.h"
#include "numeric/image_convert.h"
#include "numeric/image_file.h"
#include "numeric/log.h"
#include "reward/gmm_reward.h"
#include "reward/reward_factory.h"

namespace lintra {

KernelRLQt::KernelRLQt(QWidget* parent) : QWidget(parent) {}

KernelRLQt::~KernelRLQt() {
  // A fit still running posts its result to this object, which drops it once gone.
  if (refit_.joinable()) refit_.join();
  stopThread();
  thread_.reset();
  run_.reset();
  window_.reset();
}

QStringList KernelRLQt::viewNames() const {
  QStringList names;
  for (const auto& [name, picture] : views()) names << QString::fromStdString(name);
  return names;
}

void KernelRLQt::slotOpenImage(const QString& path) {
  if (busy_) {
    settingsError(QString("%1 is not opened: wait until the current step ends.").arg(path));
    return;
  }
  const QString before = window_->statusBar()->currentMessage();
  try {
    // A large photo takes a while to decode and derive.
    runOffWindowThread(QString("Open %1").arg(QFileInfo(path).fileName()),
                       [this, file = path.toStdString()] { openImage(file); });
    showStatus(before);
  } catch (const ImageReadError& e) {
    showStatus(before);
    // The image line may name the file: put the experiment's image back there and on screen.
    settingsError(QString("%1 cannot be read as an image; the current image is kept.").arg(path));
    if (!openedImage_.isEmpty()) window_->setImageFile(openedImage_);
    refillViews("original");
    return;
  }
  openedImage_ = path;
  rectifiedCorners_.reset();
  if (strokesUnsaved_) {
    Log(LogLevel::kWarning) << "The strokes of the previous image were not saved; "
                            << strokesFile(window_->outputPrefix()).toStdString()
                            << " is written only by a run or on closing.";
  }
  window_->imageOpened(path);  // the prefix may follow the image from here on
  forgetStrokes();
  refillViews();
}

bool KernelRLQt::slotSetGrammar(const QString& path) {
  if (busy_) {
    settingsError(
        QString("The grammar %1 is not loaded: wait until the current step ends.").arg(path));
    return false;
  }
  if (!QFileInfo(path).isFile()) {
    const QString held = QString::fromStdString(grammarFile());
    settingsError(QString("Grammar file %1 does not exist%2. Type the path of a grammar file "
                          "(.xml, see grammars/) into the grammar line or choose one with its "
                          "\"...\" button.")
                      .arg(path.isEmpty() ? QString("(none named)") : path,
                           held.isEmpty() ? QString() : QString("; %1 stays loaded").arg(held)));
    return false;
  }
  const QString loading = QString("Load grammar %1").arg(QFileInfo(path).fileName());
  const QString before = window_->statusBar()->currentMessage();
  try {
    runOffWindowThread(loading, [this, file = path.toStdString()] {
      // Read leniently: every problem is in the log pane and the status bar as it is met, and
      // the user can mend the file and load it again without losing the session.
      const ScopedGrammarLimits lenient(withLenient(true));
      setGrammar(file);
    });
    // Warnings met while reading stay in the bar.
    if (window_->statusBar()->currentMessage() == loading) showStatus(before);
  } catch (const GrammarFileError& e) {
    const std::string& failure = e.reason();
    Log(LogLevel::kWarning) << "Grammar " << path.toStdString() << " not loaded: " << failure;
    showStatus(QString("Grammar not loaded: %1").arg(QString::fromStdString(failure)));
  }
  QStringList names;
  std::vector<Color> colors;
  for (const BasicShape2D& symbol : grammar().terminalSymbols()) {
    names << QString::fromStdString(symbol.name);
    colors.push_back(symbol.color);
  }
  window_->fillCombo("dictionnary", names, colors);
  emit sigEditGrammarLine(path);
  return true;
}

void KernelRLQt::slotStop() {
  if (thread_) thread_->slotStop();
}

int KernelRLQt::slotSetReward() { return setUpReward(false); }

int KernelRLQt::setUpReward(bool with_environment) {
  if (busy_) return 0;
  const RewardRequest request = rewardRequest();
  if (const QString missing = modelFileMissing(request); !missing.isEmpty()) {
    settingsError(missing);
    return 0;
  }
  bool built = false;
  try {
    runOffWindowThread("Build Reward", [&] {
      built = with_environment ? buildEnvironment(request) : setReward(request);
    });
  } catch (const SetupError& e) {
    settingsError(QString::fromStdString(e.what()));
    return 0;
  }
  rewardBuilt(!built);
  return 1;
}

void KernelRLQt::rewardBuilt(bool reused) {
  ++refitGeneration_;  // the reward's own classification replaces any fit still running
  showStatus(reused ? QString("Using previously computed image support")
                    : QString("Reward built: %1").arg(window_->rewardKind()));
  refillViews();
}

void KernelRLQt::slotShowImage(const QString& name) {
  if (name.isEmpty()) return;
  const QPixmap* shown = window_->currentPixmap();
  // Strokes are painted into the picture on screen: keep them when their view is left, so that
  // looking at another view does not lose the examples.
  if (imageEdited_ && shownView_ == editedView_ && shown != nullptr) {
    paintedPicture_ = *shown;
    paintedBoxes_ = window_->rectangles();
  }
  shownView_ = name;
  PixmapWidget* view = window_->imageView();
  if (imageEdited_ && name == editedView_ && !paintedPicture_.isNull()) {
    emit sigUpdateDisplay(paintedPicture_);
    view->setRectangles(paintedBoxes_);
    giveEraserCleanPicture(name);
    return;
  }
  const auto it = views().find(name.toStdString());
  emit sigUpdateDisplay(it == views().end() ? QPixmap() : QPixmap::fromImage(it->second));
  if (cleanViewOf(name) != name) giveEraserCleanPicture(name);
  showUnderlay(name);
  // The boxes constrain the parse wherever it is looked at: outlined over every view of their
  // picture's size.
  const QPixmap* now = window_->currentPixmap();
  if (imageEdited_ && now != nullptr && now->size() == paintedPicture_.size()) {
    view->setShownRectangles(paintedBoxes_);
  }
}

QString KernelRLQt::parsedImageView() const {
  return views().contains("rectification") ? "rectification" : "original";
}

QString KernelRLQt::cleanViewOf(const QString& view) const {
  if (view != "example" && views().contains(view.toStdString())) return view;
  return parsedImageView();
}

void KernelRLQt::giveEraserCleanPicture(const QString& view) {
  const auto clean = views().find(cleanViewOf(view).toStdString());
  if (clean != views().end()) {
    window_->imageView()->setCleanPicture(QPixmap::fromImage(clean->second));
  }
}

void KernelRLQt::showUnderlay(const QString& view) {
  static const QSet<QString> kOwnPictures = {"original", "rectification", "example"};
  if (kOwnPictures.contains(view)) return;
  const auto base = views().find(parsedImageView().toStdString());
  const QPixmap* shown = window_->currentPixmap();
  if (base == views().end() || shown == nullptr || base->second.size() != shown->size()) return;
  window_->imageView()->setUnderlay(QPixmap::fromImage(base->second));
}

std::vector<std::pair<Color, QRect>> KernelRLQt::strokeBoxes() const {
  if (!imageEdited_) return {};
  return shownView_ == editedView_ ? window_->rectangles() : paintedBoxes_;
}

void KernelRLQt::slotAddImage(const QString& name, const QString& file) {
  QImage picture;
  try {
    picture = readQImageFile(file.toStdString());
  } catch (const ImageSizeError& e) {
    Log(LogLevel::kError) << e.what();
    return;
  }
  if (picture.isNull()) return;
  setView(name.toStdString(), picture);
  // The run's first picture is shown; later ones refresh it where the user still looks at it,
  // and leave any other view the user chose on screen.
  if (firstImageOfRun_ || shownView_ == name) {
    firstImageOfRun_ = false;
    selectView(name);
  } else {
    addViewItem(name);
  }
}

void KernelRLQt::slotImageEdited() {
  if (imageEdited_ && shownView_ != editedView_) moveStrokesToShownView();
  imageEdited_ = true;
  strokesUnsaved_ = true;
  editedView_ = shownView_;
  markImageEdited();
}

void KernelRLQt::slotClearStrokes() {
  if (!imageEdited_) return;
  const QString clean = cleanViewOf(editedView_);
  forgetStrokes();
  markImageEdited();   // the next reward no longer has them
  shownView_.clear();  // nothing on screen to keep
  selectView(clean);
  slotShowImage(clean);
}

void KernelRLQt::moveStrokesToShownView() {
  QPixmap* shown = window_->currentPixmap();
  const auto base = views().find(editedView_.toStdString());
  if (shown == nullptr || paintedPicture_.isNull() || base == views().end()) return;
  const QImage before = base->second.convertToFormat(QImage::Format_RGB32);
  const QImage painted = paintedPicture_.toImage().convertToFormat(QImage::Format_RGB32);
  QImage target = shown->toImage().convertToFormat(QImage::Format_RGB32);
  if (before.size() != painted.size() || target.size() != painted.size()) return;
  // A stroke is wherever the painted picture differs from the view it was painted on.
  for (int y = 0; y < painted.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(before.constScanLine(y));
    const auto* with = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
    auto* to = reinterpret_cast<QRgb*>(target.scanLine(y));
    for (int x = 0; x < painted.width(); ++x) {
      if (with[x] != from[x]) to[x] = with[x];
    }
  }
  *shown = QPixmap::fromImage(target);
  // The boxes come along; any drawn here already go after them.
  std::vector<std::pair<Color, QRect>> boxes = paintedBoxes_;
  for (const auto& box : window_->rectangles()) boxes.push_back(box);
  window_->imageView()->setRectangles(boxes);
}

QPixmap KernelRLQt::paintedPicture() const {
  if (!imageEdited_) return QPixmap();
  const QPixmap* shown = window_->currentPixmap();
  const bool on_screen = shownView_ == editedView_ && shown != nullptr;
  return on_screen ? *shown : paintedPicture_;
}

QImage KernelRLQt::strokesPicture() {
  const QImage painted = paintedPicture().toImage().convertToFormat(QImage::Format_RGB32);
  if (painted.isNull()) return QImage();
  QSet<QRgb> colors;
  for (const BasicShape2D& symbol : grammar().terminalSymbols()) {
    colors.insert(qRgb(symbol.color.r, symbol.color.g, symbol.color.b));
  }
  QImage strokes(painted.size(), QImage::Format_RGB32);
  strokes.fill(Qt::black);
  for (int y = 0; y < painted.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
    auto* to = reinterpret_cast<QRgb*>(strokes.scanLine(y));
    for (int x = 0; x < painted.width(); ++x) {
      if (colors.contains(from[x] | 0xff000000u)) to[x] = from[x];
    }
  }
  return strokes;
}

QString KernelRLQt::strokesFile(const QString& prefix) { return prefix + "_strokes.png"; }

QString KernelRLQt::boxesFile(const QString& prefix) { return prefix + "_boxes.json"; }

QString KernelRLQt::boxesFileBeside(const QString& strokes_file) {
  QString stem = strokes_file;
  for (const char* suffix : {"_strokes.png", ".png"}) {
    if (stem.endsWith(suffix, Qt::CaseInsensitive)) {
      stem.chop(static_cast<qsizetype>(std::strlen(suffix)));
      break;
    }
  }
  return boxesFile(stem);
}

QByteArray KernelRLQt::annotationsJson() const {
  QJsonArray boxes;
  for (const auto& [color, box] : strokeBoxes()) {
    QString name;
    for (const BasicShape2D& symbol : grammar().terminalSymbols()) {
      if (symbol.color.r == color.r && symbol.color.g == color.g && symbol.color.b == color.b) {
        name = QString::fromStdString(symbol.name);
      }
    }
    boxes.append(QJsonObject{{"class", name},
                             {"color", QColor(color.r, color.g, color.b).name()},
                             {"x", box.x()},
                             {"y", box.y()},
                             {"width", box.width()},
                             {"height", box.height()}});
  }
  QJsonObject root{{"image", openedImage_}, {"boxes", boxes}};
  const QPixmap painted = paintedPicture();
  if (!painted.isNull()) root["size"] = QJsonArray{painted.width(), painted.height()};
  if (rectifiedCorners_) {
    QJsonArray corners;
    for (const QPoint& p : *rectifiedCorners_) corners.append(QJsonArray{p.x(), p.y()});
    root["corners"] = corners;
  }
  return QJsonDocument(root).toJson();
}

bool KernelRLQt::saveStrokes() {
  const QImage strokes = strokesPicture();
  if (strokes.isNull()) return true;
  const QString prefix = window_->outputPrefix();
  const QString file = strokesFile(prefix);
  const QString boxes = boxesFile(prefix);
  QDir().mkpath(QFileInfo(file).absolutePath());
  try {
    writeImageAtomically(file.toStdString(), strokes);
    const QByteArray json = annotationsJson();
    writeFileAtomically(boxes.toStdString(), std::string_view(json.constData(), json.size()));
  } catch (const std::exception& e) {
    showWarning("Write Error!",
                QString("The strokes cannot be written to %1 and %2: %3. Choose an output folder "
                        "that can be written to and save again (Ctrl+S).")
                    .arg(file, boxes, e.what()));
    return false;
  }
  strokesUnsaved_ = false;
  Log(LogLevel::kInfo) << "Strokes saved to " << file.toStdString() << ", boxes and corners to "
                       << boxes.toStdString();
  return true;
}

bool KernelRLQt::readBoxesFile(const QString& file,
                               std::vector<std::pair<Color, QRect>>* boxes,
                               std::optional<std::array<QPoint, 4>>* corners) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return true;  // strokes saved without boxes
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
  const auto refuse = [&](const QString& why) {
    showWarning("Load Error!",
                QString("%1 is not a boxes file of Lintra: %2. Its strokes are not loaded; save "
                        "the strokes again (File > Save strokes) to write it anew.")
                    .arg(file, why));
    return false;
  };
  if (error.error != QJsonParseError::NoError) return refuse(error.errorString());
  if (!document.isObject()) return refuse("it holds no object");
  const QJsonObject root = document.object();
  std::map<QString, Color> classes;
  for (const BasicShape2D& symbol : grammar().terminalSymbols()) {
    classes[QString::fromStdString(symbol.name)] = symbol.color;
  }
  for (const QJsonValue& value : root["boxes"].toArray()) {
    const QJsonObject box = value.toObject();
    const QString name = box["class"].toString();
    const auto known = classes.find(name);
    if (known == classes.end()) {
      QStringList names;
      for (const auto& [known_name, color] : classes) names << known_name;
      return refuse(QString("the class \"%1\" of a box is not one of the grammar's (%2)")
                        .arg(name, names.join(", ")));
    }
    const QRect rect(
        box["x"].toInt(), box["y"].toInt(), box["width"].toInt(), box["height"].toInt());
    if (rect.width() <= 0 || rect.height() <= 0) return refuse("a box has no area");
    boxes->emplace_back(known->second, rect);
  }
  const QJsonArray points = root["corners"].toArray();
  if (points.size() == 4) {
    std::array<QPoint, 4> read;
    for (int i = 0; i < 4; ++i) {
      const QJsonArray p = points[i].toArray();
      read[static_cast<std::size_t>(i)] = QPoint(p[0].toInt(), p[1].toInt());
    }
    *corners = read;
  } else if (!points.isEmpty()) {
    return refuse(QString("it lists %1 corners instead of four").arg(points.size()));
  }
  return true;
}

bool KernelRLQt::loadStrokes(const QString& file) {
  QImage strokes;
  try {
    strokes = readQImageFile(file.toStdString());
  } catch (const std::exception& e) {
    showWarning("Load Error!",
                QString("%1 cannot be read as a strokes picture (%2). Choose a file written by "
                        "File > Save strokes.")
                    .arg(file, e.what()));
    return false;
  }
  std::vector<std::pair<Color, QRect>> boxes;
  std::optional<std::array<QPoint, 4>> corners;
  if (!readBoxesFile(boxesFileBeside(file), &boxes, &corners)) return false;
  // Strokes go onto a picture the user paints on.
  if (shownView_ != "original" && shownView_ != "rectification" && shownView_ != "example") {
    selectView(parsedImageView());
  }
  const QPixmap* shown = window_->currentPixmap();
  if (shown == nullptr || shown->size() != strokes.size()) {
    const QSize at = shown == nullptr ? QSize() : shown->size();
    showWarning("Load Error!",
                QString("The strokes of %1 are %2 x %3 pixels but the picture shown is %4 x %5: "
                        "open the image they were painted on (and rectify it as then) first.")
                    .arg(file)
                    .arg(strokes.width())
                    .arg(strokes.height())
                    .arg(at.width())
                    .arg(at.height()));
    return false;
  }
  if (!window_->imageView()->addAnnotations(strokes, boxes)) return false;
  strokesUnsaved_ = false;  // they are in the file they came from
  if (corners) {
    rectifiedCorners_ = corners;
    if (shownView_ == "original") window_->imageView()->setCorners(*corners);
  }
  showStatus(QString("Strokes and %1 box%2 loaded from %3%4")
                 .arg(boxes.size())
                 .arg(boxes.size() == 1 ? "" : "es")
                 .arg(file,
                      corners && shownView_ == "original"
                          ? "; the saved corners are shown in rectify mode: double-click to "
                            "rectify"
                          : ""));
  slotStrokeEnded();
  return true;
}

QString KernelRLQt::modelFileMissing(const RewardRequest& request) {
  if (!request.modelFile.empty() || !rewardKindReadsModel(request.kind)) return QString();
  const QString kind = QString::fromStdString(request.kind);
  if (request.kind == "gmm" && request.painted) return QString();
  QString what = "its model file";
  QString alternative;
  if (request.kind == "gmm") {
    what = "a GMM model file or a label image of examples";
    alternative = ", or paint examples of every class on the image";
  } else if (request.kind == "custom") {
    what = "the prefix of its score files (PREFIX_<class>.txt)";
  } else if (request.kind == "rf") {
    what = "a forest file (made by train-forest)";
  }
  return QString(
             "The %1 reward needs %2: none is named in \"reward file\". Choose one with "
             "the reward file's \"...\" button%3.")
      .arg(kind, what, alternative);
}

void KernelRLQt::slotStrokeEnded() {
  if (!liveClassification_ || busy_ || window_->rewardKind() != "gmm") return;
  ++refitGeneration_;
  if (refitting_) {
    refitPending_ = true;
    return;
  }
  startRefit();
}

void KernelRLQt::startRefit() {
  const QPixmap painted = paintedPicture();
  const std::string image = derivation().name();
  // Fitted at the size painted on: a picture parsed at another height waits for the Run.
  if (painted.isNull() || image.empty() || !imageScale().isIdentity()) return;
  refitting_ = true;
  const unsigned generation = refitGeneration_;
  if (refit_.joinable()) refit_.join();  // it has posted its result: nothing left to wait for
  // The picture is copied here (a pixmap belongs to the window thread); a photo's conversion to
  // examples and the fit run on the worker.
  refit_ = std::jthread(
      [this, generation, image, classes = grammar().classMap(), picture = painted.toImage()] {
        QImage classification;
        QString failure;
        try {
          const GMMReward fitted(image,
                                 classes,
                                 arrayFromQImage(picture),
                                 ExperimentSettings{}.gmmComponents,
                                 std::string());
          classification = qimageFromArray(Array<double>(fitted.classificationImage()));
        } catch (const std::exception& e) {
          failure = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, classification, failure] {
              refitDone(generation, classification, failure);
            },
            Qt::QueuedConnection);
      });
}

void KernelRLQt::refitDone(unsigned generation,
                           const QImage& classification,
                           const QString& failure) {
  refitting_ = false;
  // A step off the window thread owns the experiment (and makes its own classification).
  if (busy_) return;
  if (refitPending_) {
    refitPending_ = false;
    startRefit();  // the latest strokes; this result is already out of date
    return;
  }
  if (generation != refitGeneration_) return;
  if (!failure.isEmpty()) {
    showStatus(QString("Classification not refreshed from the strokes: %1").arg(failure));
    return;
  }
  setView("classification", classification);
  addViewItem("classification");
  if (shownView_ == "classification") slotShowImage("classification");
  showStatus("Classification refreshed from the strokes");
  emit sigClassificationRefreshed();
}

QStringList KernelRLQt::classesWithoutStrokes(const RewardRequest& request) const {
  if (!request.painted) return {};
  const QImage painted =
      qimageFromArray(Array<double>(*request.painted)).convertToFormat(QImage::Format_RGB32);
  QSet<QRgb> seen;
  for (int y = 0; y < painted.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
    for (int x = 0; x < painted.width(); ++x) seen.insert(row[x] | 0xff000000u);
  }
  QStringList missing;
  for (const BasicShape2D& symbol : grammar().terminalSymbols()) {
    if (!seen.contains(qRgb(symbol.color.r, symbol.color.g, symbol.color.b))) {
      missing << QString::fromStdString(symbol.name);
    }
  }
  return missing;
}

bool KernelRLQt::acceptMissingExamples(const RewardRequest& request) {
  const QStringList missing = classesWithoutStrokes(request);
  if (missing.isEmpty()) return true;
  return askYesNo("Missing Examples",
                  QString("No stroke is painted in the colour of %1: the colour model learns "
                          "nothing of %2. Paint examples of every class for a sound reward.\n\n"
                          "Go on without them?")
                      .arg(missing.join(", "), missing.size() == 1 ? "it" : "them"));
}

bool KernelRLQt::askYesNo(const QString& title, const QString& text) {
  Log(LogLevel::kInfo) << title.toStdString() << " " << text.toStdString();
  return QMessageBox::question(window_.get(), title, text) == QMessageBox::Yes;
}

KernelRLQt::CloseAnswer KernelRLQt::askClose(const QString& text) {
  QMessageBox box(
      QMessageBox::Question, "Close Lintra", text, QMessageBox::NoButton, window_.get());
  QPushButton* save = box.addButton("Stop and save", QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton("Discard", QMessageBox::DestructiveRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(save);
  box.exec();
  if (box.clickedButton() == save) return CloseAnswer::kSave;
  if (box.clickedButton() == discard) return CloseAnswer::kDiscard;
  return CloseAnswer::kCancel;
}

bool KernelRLQt::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.get() || event->type() != QEvent::Close) {
    return QWidget::eventFilter(watched, event);
  }
  if (busy_) {
    // The experiment is being changed on another thread: nothing to stop or save yet.
    event->ignore();
    showStatus("Close again once the current step has ended.");
    return true;
  }
  const bool running = isRunning();
  if (!running && !strokesUnsaved_) return false;
  QString text = running ? QString("A run is in progress: stop it and write its results under %1?")
                               .arg(outputPrefix_)
                         : QString("The strokes are not saved: write them to %1?")
                               .arg(strokesFile(window_->outputPrefix()));
  if (running && strokesUnsaved_) text += " The strokes are saved beside them.";
  switch (askClose(text)) {
    case CloseAnswer::kCancel:
      event->ignore();
      return true;
    case CloseAnswer::kDiscard:
      stopThread();
      thread_.reset();  // the queued end of the run then writes nothing
      strokesUnsaved_ = false;
      return false;
    case CloseAnswer::kSave:
      if (running) {
        thread_->slotStop();
        slotEndThread();  // waits for the thread and writes the run's files
      }
      if (strokesUnsaved_ && !saveStrokes()) {
        event->ignore();
        return true;
      }
      return false;
  }
  return false;
}

void KernelRLQt::slotWriteReturn(double learning, double greedy) {
  learningReturns_.push_back(learning);
  greedyReturns_.push_back(greedy);
}

void KernelRLQt::showWarning(const QString& title, const QString& text) {
  Log(LogLevel::kInfo) << title.toStdString() << " " << text.toStdString();
  QMessageBox::warning(window_.get(), title, text, QMessageBox::Ok);
}

void KernelRLQt::showStatus(const QString& text) {
  if (text.isEmpty()) {
    window_->statusBar()->clearMessage();
  } else {
    window_->statusBar()->showMessage(text);
  }
}

void KernelRLQt::postStatus(const QString& text) {
  QMetaObject::invokeMethod(
      this, [this, text] { showStatus(text); }, Qt::QueuedConnection);
}

void KernelRLQt::runOffWindowThread(const QString& status, const std::function<void()>& work) {
  if (busy_) throw std::logic_error("a step already runs off the window thread");
  busy_ = true;
  showStatus(status);
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  QWidget* fields = window_->centralWidget();
  QWidget* menus = window_->menuBar();
  if (fields != nullptr) fields->setEnabled(false);
  if (menus != nullptr) menus->setEnabled(false);
  const bool opening = window_->openingAllowed();
  window_->setOpeningAllowed(false);
  std::exception_ptr failure;
  {
    QEventLoop loop;
    // Joined before the loop goes: the queued quit is the last the worker does.
    std::jthread worker([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
  }
  window_->setOpeningAllowed(opening);
  if (menus != nullptr) menus->setEnabled(true);
  if (fields != nullptr) fields->setEnabled(true);
  QGuiApplication::restoreOverrideCursor();
  busy_ = false;
  if (failure) std::rethrow_exception(failure);
}

void KernelRLQt::refillViews(const QString& select) {
  window_->fillCombo("view", viewNames());
  if (select.isEmpty()) return;
  QComboBox* combo = window_->combo("view");
  combo->setCurrentIndex(combo->findText(select, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

int KernelRLQt::addViewItem(const QString& name) {
  QComboBox* combo = window_->combo("view");
  int index = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index < 0) {
    // Inserted in name order, without the index shift showing another view on the way.
    const QSignalBlocker blocker(combo);
    index = static_cast<int>(viewNames().indexOf(name));
    combo->insertItem(index, name);
  }
  return index;
}

void KernelRLQt::selectView(const QString& name) {
  QComboBox* combo = window_->combo("view");
  const int index = addViewItem(name);
  if (combo->currentIndex() == index) {
    slotShowImage(name);  // same view, new picture
  } else {
    combo->setCurrentIndex(index);
  }
}

RewardRequest KernelRLQt::rewardRequest() const {
  RewardRequest request;
  request.imageFile = window_->imageFile().toStdString();
  request.kind = window_->rewardKind().toStdString();
  request.modelFile = window_->rewardFile().toStdString();
  request.priors = window_->classPriors();
  request.prefix = window_->outputPrefix().toStdString();
  // Every reward scores shapes through the same box test: boxes go with any kind.
  for (const auto& [color, box] : strokeBoxes()) {
    request.rectangles.push_back({color, box.left(), box.top(), box.right(), box.bottom()});
  }
  if (request.kind != "gmm") return request;
  const QPixmap painted = paintedPicture();
  if (!painted.isNull()) request.painted = arrayFromQImage(painted.toImage());
  return request;
}

void KernelRLQt::forgetStrokes() {
  ++refitGeneration_;
  refitPending_ = false;
  imageEdited_ = false;
  strokesUnsaved_ = false;
  editedView_.clear();
  paintedPicture_ = QPixmap();
  paintedBoxes_.clear();
}

void KernelRLQt::stopThread() {
  if (!thread_) return;
  thread_->slotStop();
  thread_->wait();
}

}  // namespace lintra
