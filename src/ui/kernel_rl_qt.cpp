#include "ui/kernel_rl_qt.h"

#include <QComboBox>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStatusBar>

#include "grammar/grammar_limits.h"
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
  try {
    openImage(path.toStdString());
  } catch (const ImageReadError& e) {
    // The window already shows the file: put the experiment's image back on screen.
    settingsError(QString("%1 cannot be read as an image; the current image is kept.").arg(path));
    if (!openedImage_.isEmpty()) window_->setImageFile(openedImage_);
    refillViews("original");
    return;
  }
  openedImage_ = path;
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
  showStatus("Build Reward");
  const RewardRequest request = rewardRequest();
  bool built = false;
  try {
    built = with_environment ? buildEnvironment(request) : setReward(request);
  } catch (const SetupError& e) {
    settingsError(QString::fromStdString(e.what()));
    return 0;
  }
  rewardBuilt(!built, request.painted.has_value());
  return 1;
}

void KernelRLQt::rewardBuilt(bool reused, bool from_strokes) {
  if (reused) showStatus("Using previously computed image support");
  // The strokes now live in the reward (and the view "example").
  if (from_strokes) forgetStrokes();
  refillViews();
}

void KernelRLQt::slotShowImage(const QString& name) {
  if (name.isEmpty()) return;
  const QPixmap* shown = window_->currentPixmap();
  // Strokes are painted into the picture on screen: keep them when their view is left, so that
  // looking at another view does not lose the examples.
  if (imageEdited_ && shownView_ == editedView_ && shown != nullptr) paintedPicture_ = *shown;
  shownView_ = name;
  if (imageEdited_ && name == editedView_ && !paintedPicture_.isNull()) {
    emit sigUpdateDisplay(paintedPicture_);
    return;
  }
  const auto it = views().find(name.toStdString());
  emit sigUpdateDisplay(it == views().end() ? QPixmap() : QPixmap::fromImage(it->second));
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
  selectView(name);
}

void KernelRLQt::slotImageEdited() {
  imageEdited_ = true;
  editedView_ = shownView_;
  markImageEdited();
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

void KernelRLQt::refillViews(const QString& select) {
  window_->fillCombo("view", viewNames());
  if (select.isEmpty()) return;
  QComboBox* combo = window_->combo("view");
  combo->setCurrentIndex(combo->findText(select, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void KernelRLQt::selectView(const QString& name) {
  QComboBox* combo = window_->combo("view");
  int index = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index < 0) {
    // Inserted in name order, without the index shift showing another view on the way.
    const QSignalBlocker blocker(combo);
    index = static_cast<int>(viewNames().indexOf(name));
    combo->insertItem(index, name);
  }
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
  request.prefix = window_->outputPrefix().toStdString();
  if (!imageEdited_ || request.kind != "gmm") return request;
  const QPixmap* shown = window_->currentPixmap();
  const bool on_screen = shownView_ == editedView_ && shown != nullptr;
  const QPixmap& painted = on_screen ? *shown : paintedPicture_;
  if (painted.isNull()) return request;
  request.painted = arrayFromQImage(painted.toImage());
  if (on_screen) {
    for (const auto& [color, box] : window_->rectangles()) {
      request.rectangles.push_back({color, box.left(), box.top(), box.right(), box.bottom()});
    }
  }
  return request;
}

void KernelRLQt::forgetStrokes() {
  imageEdited_ = false;
  editedView_.clear();
  paintedPicture_ = QPixmap();
}

void KernelRLQt::stopThread() {
  if (!thread_) return;
  thread_->slotStop();
  thread_->wait();
}

}  // namespace lintra
