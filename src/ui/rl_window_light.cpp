#include "ui/rl_window_light.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>

#include "numeric/image_file.h"

namespace lintra {

RLWindowLight::RLWindowLight(QWidget* parent) : IRLWindow(parent) {
  ui_.setupUi(this);
  setWindowTitle(
      QString::fromUtf8("Lintra \u2014 fa\u00e7ade parsing by shape grammar and "
                        "reinforcement learning"));
  show();

  imageView_->changeStrokeSize(kStrokeSize);
  ui_.outputLine->setText(defaultOutputPrefix());

  placeInto(ui_.rewardWidget, combo("reward"));
  placeInto(ui_.dictionnaryWidget, combo("dictionnary"));
  placeInto(ui_.viewWidget, combo("view"));
  placeInto(ui_.rectificationModeWidget, combo("selection"));

  episodes_->setRange(0, 1000000);
  episodes_->setSingleStep(100);
  episodes_->setValue(kDefaultEpisodes);
  placeInto(ui_.episodeWidget, episodes_);

  QComboBox* search = combo("search");
  QString help = "How Run looks for the best parse:";
  for (const SearchChoice& choice : searchChoices()) {
    search->addItem(choice.name);
    search->setItemData(search->count() - 1, choice.help, Qt::ToolTipRole);
    help += QString("\n%1: %2").arg(choice.name, choice.help);
  }
  search->setToolTip(help);
  // The window is already shown: the combo must size itself to the items added since. The
  // panel is narrow, so the count gives up some of the room of its largest value rather than the
  // names being cut.
  search->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  search->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  episodes_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  episodes_->setMinimumWidth(56);
  placeInto(ui_.searchWidget, search);

  ui_.viewerWidget->setWidget(imageView_);
  imageView_->show();

  combo("selection")->addItems({"paint", "rectify"});
  ui_.label_25->setVisible(false);
  connectSignals();
}

RLWindowLight::~RLWindowLight() = default;

void RLWindowLight::placeInto(QWidget* placeholder, QWidget* child) {
  child->setParent(placeholder);
  placeholder->layout()->addWidget(child);
  child->show();
}

const std::vector<SearchChoice>& RLWindowLight::searchChoices() {
  static const std::vector<SearchChoice> choices = {
      {"Q-learning",
       SearchKind::kLearn,
       "Qlearning",
       "learns the parse by Q-learning with e-dd exploration over the episodes"},
      {"subtree",
       SearchKind::kLearn,
       "subtree",
       "learns with the subtree agent, which credits each rule with the return of the subtree "
       "it creates"},
      {"auto",
       SearchKind::kAuto,
       "subtree",
       "the exact optimum when the grammar admits it and it fits the state budget, else learns "
       "with subtree and says why"},
      {"optimum",
       SearchKind::kOptimum,
       "subtree",
       "the exact optimum, no episode run; refused for a grammar that does not admit it"},
  };
  return choices;
}

const SearchChoice& RLWindowLight::searchChoice() const {
  const int index = combo("search")->currentIndex();
  const auto& choices = searchChoices();
  return index > 0 && index < static_cast<int>(choices.size())
             ? choices[static_cast<std::size_t>(index)]
             : choices.front();
}

QString RLWindowLight::defaultOutputPrefix() {
  QDir folder(QDir::homePath());
  folder.mkpath("Pictures/lintra");
  return QFileInfo(folder.filePath("Pictures/lintra")).absoluteFilePath() + "/untitled";
}

void RLWindowLight::showLogLine(LogLevel level, const QString& text) {
  // Reports are framed by blank lines for the terminal; the pane separates lines itself.
  QString line = text;
  while (line.startsWith('\n')) line.remove(0, 1);
  while (line.endsWith('\n')) line.chop(1);
  ui_.logText->appendPlainText(line);
  // The bar has room for one line: a script error's first, without the code listed under it.
  if (level >= LogLevel::kWarning) statusBar()->showMessage(line.section('\n', 0, 0));
}

void RLWindowLight::connectSignals() {
  connect(ui_.imageButton, &QPushButton::clicked, this, &RLWindowLight::slotFindImage);
  connect(ui_.imageLine, &QLineEdit::returnPressed, this, &RLWindowLight::slotGetImage);
  connect(this,
          &IRLWindow::sigOpenImage,
          this,
          qOverload<const QString&>(&RLWindowLight::slotOpenImage));
  connect(ui_.outputButton, &QPushButton::clicked, this, &RLWindowLight::slotFindOutput);
  connect(ui_.grammarButton, &QPushButton::clicked, this, &RLWindowLight::slotFindGrammar);
  connect(ui_.grammarLine, &QLineEdit::returnPressed, this, &RLWindowLight::slotGetGrammar);
  connect(ui_.rewardButton, &QPushButton::clicked, this, &RLWindowLight::slotFindRewardFile);

  // The text-carrying index signal is gone from Qt 6: forward the text of the new index.
  QComboBox* reward = combo("reward");
  connect(reward, &QComboBox::currentIndexChanged, this, [this, reward](int index) {
    slotChangeReward(reward->itemText(index));
  });
  connect(
      combo("dictionnary"), &QComboBox::currentIndexChanged, this, &RLWindowLight::slotChangeColor);
  QComboBox* view = combo("view");
  connect(view, &QComboBox::currentIndexChanged, this, [this, view](int index) {
    slotChangeView(view->itemText(index));
  });

  connect(this, &IRLWindow::sigEditPixmap, imageView_, &PixmapWidget::setEdit);
  connect(ui_.runButton, &QPushButton::clicked, this, &IRLWindow::sigRun);
  connect(ui_.stopButton, &QPushButton::clicked, this, &IRLWindow::sigStop);
  connect(imageView_, &PixmapWidget::sigPainted, this, &IRLWindow::sigImageEdited);
  connect(imageView_, &PixmapWidget::sigDrawRect, this, &RLWindowLight::slotDrawRect);
  connect(imageView_, &PixmapWidget::sigDrawPoint, this, &RLWindowLight::slotDrawPoint);
  connect(ui_.selectionBox, &QCheckBox::stateChanged, this, &RLWindowLight::slotSetSelectionMode);
  connect(combo("selection"),
          &QComboBox::currentIndexChanged,
          this,
          &RLWindowLight::slotSetSelectionMode);
  connect(imageView_, &PixmapWidget::sigRectify, this, &RLWindowLight::sigRectify);
}

QString RLWindowLight::imageFile() const { return ui_.imageLine->text(); }

void RLWindowLight::setImageFile(const QString& path) { ui_.imageLine->setText(path); }

QString RLWindowLight::outputPrefix() const { return ui_.outputLine->text(); }

QString RLWindowLight::rewardFile() const { return ui_.rewardFileLine->text(); }

QString RLWindowLight::rewardKind() const { return combo("reward")->currentText().toLower(); }

int RLWindowLight::episodeCount() const { return episodes_->value(); }

QPixmap* RLWindowLight::currentPixmap() { return imageView_->picture(); }

std::vector<std::pair<Color, QRect>> RLWindowLight::rectangles() const {
  return imageView_->rectangles();
}

void RLWindowLight::setGrammarFile(const QString& path) {
  ui_.grammarLine->setText(path);
  slotGetGrammar();
}

void RLWindowLight::slotFindImage() {
  const QString path =
      askOpenFileName("load image", "images/", QString::fromStdString(imageFileFilter()));
  if (path.isEmpty()) return;
  // A name typed into the dialog need not match its filter, nor a matching file decode.
  if (requestOpenImage(path)) ui_.imageLine->setText(path);
}

void RLWindowLight::slotGetImage() {
  const QString name = ui_.imageLine->text();
  if (name.isEmpty()) return;
  // An existing file of another kind (a grammar, notes) is left alone; a path naming no file, a
  // folder or a FIFO is told, as a picture that does not decode is.
  if (QFileInfo(name).isFile() && !hasImageExtension(name.toStdString())) return;
  requestOpenImage(name);
}

void RLWindowLight::slotOpenImage(const QString& name) {
  if (imageView_->setImage(name)) ui_.imageLine->setText(name);
}

void RLWindowLight::slotOpenImage(const QPixmap& picture) { imageView_->setImage(picture); }

void RLWindowLight::slotFindOutput() {
  const QString folder = askExistingDirectory("give an output directory");
  if (!folder.isEmpty()) ui_.outputLine->setText(folder);
}

void RLWindowLight::slotFindGrammar() {
  const QString path = askOpenFileName("load grammar", "grammars/", "grammar files(*.xml)");
  if (path.isEmpty()) return;
  ui_.grammarLine->setText(path);
  emit sigChangeGrammar(path);
}

void RLWindowLight::slotGetGrammar() { emit sigChangeGrammar(ui_.grammarLine->text()); }

void RLWindowLight::slotFindRewardFile() {
  const QString path = askOpenFileName("load reward file", "rewards/", QString());
  if (!path.isEmpty()) ui_.rewardFileLine->setText(path);
}

void RLWindowLight::slotChangeReward(QString kind) {
  if (kind.toLower() == "gmm") slotChangeColor(combo("dictionnary")->currentIndex());
}

void RLWindowLight::slotChangeColor(int index) {
  QColor color = Qt::black;
  QComboBox* dictionary = combo("dictionnary");
  // Only a learnt colour model reads painted examples; for other rewards strokes stay neutral.
  if (combo("reward")->currentText() == "gmm" && index >= 0 && index < dictionary->count()) {
    const QIcon icon = dictionary->itemIcon(index);
    if (!icon.isNull()) {
      const QImage swatch = icon.pixmap(QSize(10, 10)).toImage();
      if (!swatch.isNull()) color = swatch.pixelColor(0, 0);
    }
  }
  color.setAlpha(255);
  imageView_->setColor(color);
}

void RLWindowLight::slotChangeView(QString view) {
  // The heading over the picture says when the picture is the best parse found so far.
  ui_.label_25->setVisible(view == "segmentation");
  emit sigEditPixmap(view == "original" || view == "example" || view == "rectification");
}

void RLWindowLight::slotDrawRect(QRect rect) {
  statusBar()->showMessage(QString("Drawing at %1,%2: %3,%4")
                               .arg(rect.left())
                               .arg(rect.top())
                               .arg(rect.right() - rect.left() + 1)
                               .arg(rect.bottom() - rect.top() + 1));
}

void RLWindowLight::slotDrawPoint(QPoint point) {
  statusBar()->showMessage(QString("Drawing at %1,%2").arg(point.x()).arg(point.y()));
}

void RLWindowLight::slotSetSelectionMode() {
  const QString shown = combo("selection")->currentText().toLower();
  int mode = PixmapWidget::kPaint;
  if (shown == "paint") {
    mode = ui_.selectionBox->isChecked() ? PixmapWidget::kBoxes : PixmapWidget::kPaint;
  } else if (shown == "rectify") {
    mode = PixmapWidget::kRectify;
  }
  imageView_->setMode(mode);
}

}  // namespace lintra
