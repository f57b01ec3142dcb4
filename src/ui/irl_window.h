#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

#include "grammar/color.h"
#include "reward/class_priors.h"
#include "ui/pixmap_widget.h"

namespace lintra {

// Interface through which the kernel controller reads the run settings from a main window and
// drives it. The window accepts drops of image and grammar files. Its widgets, the combos and
// the image view included, belong to it through Qt's parent ownership.
class IRLWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit IRLWindow(QWidget* parent = nullptr);
  ~IRLWindow() override;

  // Combo by name ("reward", "dictionnary", "view", "selection", "search"); nullptr for other
  // names.
  QComboBox* combo(const QString& name) const;
  const std::map<QString, QComboBox*>& combos() const { return combos_; }
  QSpinBox* episodesBox() const { return episodes_; }
  PixmapWidget* imageView() const { return imageView_; }

  // Clears the named combo and appends the texts in order; with colours (one per text), each
  // item gets a 10 x 10 swatch of its colour. An unknown name changes nothing.
  void fillCombo(const QString& name,
                 const QStringList& texts,
                 const std::vector<Color>& colors = {});

  // The reward kinds the window offers, windowRewardKindNames() in its order.
  static QStringList rewardKinds();
  // True when the file exists and decodes as an image.
  static bool isReadableImage(const QString& path);

  virtual QString imageFile() const = 0;
  // Shows the path in the image line without opening it.
  virtual void setImageFile(const QString& path) = 0;
  virtual QString outputPrefix() const = 0;
  virtual QString rewardFile() const = 0;
  // Current text of the "reward" combo, lower-cased.
  virtual QString rewardKind() const = 0;
  // Learnt when "learnt priors" is checked and the reward kind has priors, else equal.
  virtual ClassPriors classPriors() const = 0;
  virtual int episodeCount() const = 0;
  // The image view's picture with the user's strokes and boxes; nullptr before any picture.
  virtual QPixmap* currentPixmap() = 0;
  virtual std::vector<std::pair<Color, QRect>> rectangles() const = 0;
  // Shows the path in the grammar line, then loads it as if Return was pressed there.
  virtual void setGrammarFile(const QString& path) = 0;
  // False while a run reads the image and grammar: opening another one (from the line, the
  // dialog or a drop) is refused with a warning.
  void setOpeningAllowed(bool allowed) { openingAllowed_ = allowed; }
  bool openingAllowed() const { return openingAllowed_; }
  // False under a controller that decodes the images it opens off the window thread: a file is
  // then checked by name only (existence, kind, extension) before sigOpenImage, the window shows
  // nothing itself, and the controller calls imageOpened once the image is the experiment's.
  void setDecodingOpenedImages(bool decode) { decodesOpenedImages_ = decode; }
  bool decodesOpenedImages() const { return decodesOpenedImages_; }
  // An image became the one worked on: its name in the image line, the title and the like.
  virtual void imageOpened(const QString& path) { setImageFile(path); }

 signals:
  // Paths are QStrings so that names outside Latin-1 survive and queued delivery is safe.
  void sigOpenImage(const QString& path);
  void sigChangeGrammar(const QString& path);
  void sigEditPixmap(bool editable);
  void sigRun();
  void sigStop();
  void sigImageEdited();
  void sigSaveStrokes();
  void sigClearStrokes();

 public slots:
  virtual void slotFindImage() = 0;
  virtual void slotGetImage() = 0;
  virtual void slotOpenImage(const QString& name) = 0;
  virtual void slotOpenImage(const QPixmap& picture) = 0;
  virtual void slotFindOutput() = 0;
  virtual void slotFindGrammar() = 0;
  virtual void slotGetGrammar() = 0;
  virtual void slotFindRewardFile() = 0;
  virtual void slotChangeReward(QString kind) = 0;
  virtual void slotChangeColor(int index) = 0;
  virtual void slotChangeView(QString view) = 0;
  virtual void slotDrawRect(QRect rect) = 0;
  virtual void slotDrawPoint(QPoint point) = 0;

 protected:
  // Emits sigOpenImage for a file that decodes; otherwise warns and keeps the current image.
  // Returns whether the image was accepted.
  bool requestOpenImage(const QString& path);

  // Modal dialogs parented to the window; virtual so that tests can answer them. An empty
  // result means the user cancelled.
  virtual QString askOpenFileName(const QString& title,
                                  const QString& folder,
                                  const QString& filter);
  virtual QString askExistingDirectory(const QString& title);
  virtual void warn(const QString& title, const QString& text);

  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  std::map<QString, QComboBox*> combos_;
  QSpinBox* episodes_ = nullptr;
  PixmapWidget* imageView_ = nullptr;
  bool openingAllowed_ = true;
  bool decodesOpenedImages_ = true;
};

}  // namespace lintra
