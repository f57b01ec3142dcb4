#include "ui/kernel_rl_qt.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStatusBar>
#include <exception>
#include <stdexcept>
#include <thread>

#include "grammar/grammar_limits.h"
#include "numeric/atomic_file.h"
#include "numeric/image_convert.h"
#include "numeric/image_file.h"
#include "numeric/log.h"

namespace lintra {

KernelRLQt::KernelRLQt(QWidget* parent) : QWidget(parent) {}

KernelRLQt::~KernelRLQt() {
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
    // The window already shows the file: put the experiment's image back on screen.
    settingsError(QString("%1 cannot be read as an image; the current image is kept.").arg(path));
    if (!openedImage_.isEmpty()) window_->setImageFile(openedImage_);
    refillViews("original");
    return;
  }
  openedImage_ = path;
  if (strokesUnsaved_) {
    Log(LogLevel::kWarning) << "The strokes of the previous image were not saved; "
                            << strokesFile(window_->outputPrefix()).toStdString()
                            << " is written only by a run or on closing.";
  }
  forgetStrokes();
  refillViews();
}

void KernelRLQt::slotSetGrammar(const QString& path) {
  try {
    // Read leniently: every problem is in the log pane and the status bar as it is met, and the
    // user can mend the file and load it again without losing the session.
    const ScopedGrammarLimits lenient(withLenient(true));
    setGrammar(path.toStdString());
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
}

void KernelRLQt::slotStop() {
  if (thread_) thread_->slotStop();
}

int KernelRLQt::slotSetReward() { return setUpReward(false); }

int KernelRLQt::setUpReward(bool with_environment) {
  if (busy_) return 0;
  const RewardRequest request = rewardRequest();
  if (const QString refused = boxesRefused(request); !refused.isEmpty()) {
    settingsError(refused);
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
  if (reused) showStatus("Using previously computed image support");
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
    return;
  }
  const auto it = views().find(name.toStdString());
  emit sigUpdateDisplay(it == views().end() ? QPixmap() : QPixmap::fromImage(it->second));
  // The boxes constrain the parse wherever it is looked at: outlined over every view of their
  // picture's size.
  const QPixmap* now = window_->currentPixmap();
  if (imageEdited_ && now != nullptr && now->size() == paintedPicture_.size()) {
    view->setShownRectangles(paintedBoxes_);
  }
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
  QString clean = editedView_;
  if (clean == "example" || !views().contains(clean.toStdString())) {
    clean = views().contains("rectification") ? "rectification" : "original";
  }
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

QImage KernelRLQt::strokesPicture() {
  if (!imageEdited_) return QImage();
  const QPixmap* shown = window_->currentPixmap();
  const bool on_screen = shownView_ == editedView_ && shown != nullptr;
  const QImage painted =
      (on_screen ? *shown : paintedPicture_).toImage().convertToFormat(QImage::Format_RGB32);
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

bool KernelRLQt::saveStrokes() {
  const QImage strokes = strokesPicture();
  if (strokes.isNull()) return true;
  const QString file = strokesFile(window_->outputPrefix());
  QDir().mkpath(QFileInfo(file).absolutePath());
  try {
    writeImageAtomically(file.toStdString(), strokes);
  } catch (const std::exception& e) {
    showWarning("Write Error!",
                QString("The strokes cannot be written to %1: %2").arg(file, e.what()));
    return false;
  }
  strokesUnsaved_ = false;
  Log(LogLevel::kInfo) << "Strokes saved to " << file.toStdString();
  return true;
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
  if (!imageEdited_ || request.kind != "gmm") return request;
  const QPixmap* shown = window_->currentPixmap();
  const bool on_screen = shownView_ == editedView_ && shown != nullptr;
  const QPixmap& painted = on_screen ? *shown : paintedPicture_;
  if (painted.isNull()) return request;
  request.painted = arrayFromQImage(painted.toImage());
  for (const auto& [color, box] : strokeBoxes()) {
    request.rectangles.push_back({color, box.left(), box.top(), box.right(), box.bottom()});
  }
  return request;
}

QString KernelRLQt::boxesRefused(const RewardRequest& request) const {
  const std::size_t drawn = strokeBoxes().size();
  if (drawn == 0 || request.rectangles.size() == drawn) return QString();
  const QString boxes =
      drawn == 1 ? QString("The constraint box") : QString("The %1 constraint boxes").arg(drawn);
  return QString(
             "%1 cannot be honoured by the %2 reward: only a gmm reward learnt from strokes "
             "takes boxes. Choose the gmm reward, or undo the boxes (Ctrl+Z) or clear the "
             "strokes before Run.")
      .arg(boxes, QString::fromStdString(request.kind));
}

void KernelRLQt::forgetStrokes() {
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
