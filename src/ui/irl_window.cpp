#include "ui/irl_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include "numeric/image_file.h"
#include "reward/reward_factory.h"

namespace lintra {

IRLWindow::IRLWindow(QWidget* parent) : QMainWindow(parent) {
  setAcceptDrops(true);
  for (const char* name : {"reward", "dictionnary", "view", "selection", "search"}) {
    auto* box = new QComboBox(this);
    box->setObjectName(QString(name) + "Combo");
    combos_.emplace(name, box);
  }
  episodes_ = new QSpinBox(this);
  episodes_->setObjectName("episodesBox");
  imageView_ = new PixmapWidget(this);
  imageView_->setObjectName("imageView");
}

IRLWindow::~IRLWindow() = default;

QComboBox* IRLWindow::combo(const QString& name) const {
  const auto it = combos_.find(name);
  return it == combos_.end() ? nullptr : it->second;
}

void IRLWindow::fillCombo(const QString& name,
                          const QStringList& texts,
                          const std::vector<Color>& colors) {
  QComboBox* box = combo(name);
  if (!box) return;
  box->clear();
  for (qsizetype i = 0; i < texts.size(); ++i) {
    if (static_cast<std::size_t>(i) < colors.size()) {
      const Color& c = colors[static_cast<std::size_t>(i)];
      QPixmap swatch(10, 10);
      swatch.fill(QColor(c.r, c.g, c.b));
      box->addItem(QIcon(swatch), texts[i]);
    } else {
      box->addItem(texts[i]);
    }
  }
}

namespace {

// Empty when `path` names an image file and, with `decode`, decodes to an image; otherwise what
// to tell the user.
QString unreadableImageReason(const QString& path, bool decode = true) {
  if (const std::string problem = imageFileProblem(path.toStdString()); !problem.empty()) {
    return QString::fromStdString(problem);
  }
  if (!decode) return QString();
  const QString unreadable = QString("%1 cannot be read as an image").arg(path);
  try {
    return readQImageFile(path.toStdString()).isNull() ? unreadable : QString();
  } catch (const ImageReadError& e) {
    return QString::fromStdString(e.what());
  }
}

}  // namespace

QStringList IRLWindow::rewardKinds() {
  QStringList kinds;
  for (const std::string& kind : windowRewardKindNames()) kinds << QString::fromStdString(kind);
  return kinds;
}

bool IRLWindow::isReadableImage(const QString& path) {
  return unreadableImageReason(path).isEmpty();
}

bool IRLWindow::requestOpenImage(const QString& path) {
  if (!openingAllowed_) {
    // One run, one image: its files must not mix two images.
    warn("Cannot Open Image",
         QString("A run is in progress: stop it before opening %1; the current image is kept.")
             .arg(path));
    return false;
  }
  const QString reason = unreadableImageReason(path, decodesOpenedImages_);
  if (!reason.isEmpty()) {
    warn("Cannot Open Image", reason + "; the current image is kept.");
    return false;
  }
  emit sigOpenImage(path);
  return true;
}

QString IRLWindow::askOpenFileName(const QString& title,
                                   const QString& folder,
                                   const QString& filter) {
  return QFileDialog::getOpenFileName(this, title, folder, filter);
}

QString IRLWindow::askExistingDirectory(const QString& title) {
  return QFileDialog::getExistingDirectory(this, title, QString(), QFileDialog::ShowDirsOnly);
}

void IRLWindow::warn(const QString& title, const QString& text) {
  QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void IRLWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat("text/uri-list")) event->acceptProposedAction();
}

void IRLWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  const QString name = urls.first().toLocalFile();
  if (name.isEmpty() || !QFileInfo::exists(name)) return;
  if (hasImageExtension(name.toStdString())) {
    requestOpenImage(name);
  } else if (name.endsWith(".xml") && openingAllowed_) {
    emit sigChangeGrammar(name);
  }
  event->acceptProposedAction();
}

}  // namespace lintra
