#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/synthetic_facade.h"
#include "ui/kernel_rl_qt_light.h"

namespace lintra::test {

// The light controller with its warning boxes answered (and recorded) by the test.
class ScriptedKernel : public KernelRLQtLight {
 public:
  QStringList warnings;   // "title: text"
  QStringList questions;  // "title: text" of the yes/no and close boxes, in order
  bool yes = true;        // the answer to every yes/no box
  CloseAnswer closeAnswer = CloseAnswer::kSave;
  bool browser = true;  // false: the desktop has no browser to open the manual in

  using KernelRLQt::runOffWindowThread;

 protected:
  void showWarning(const QString& title, const QString& text) override {
    warnings << title + ": " + text;
  }
  bool askYesNo(const QString& title, const QString& text) override {
    questions << title + ": " + text;
    return yes;
  }
  bool openExternally(const QUrl& url) override {
    return browser && KernelRLQtLight::openExternally(url);
  }
  CloseAnswer askClose(const QString& text) override {
    questions << "Close Lintra: " + text;
    return closeAnswer;
  }
};

// A controller started as the program starts it, with the output prefix in a temporary folder,
// and a small synthetic façade on disk to open.
class ControllerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QString file(const QString& name) const { return dir_.filePath(name); }
  QString prefix() const { return file("out/run"); }
  RLWindowLight& window() const { return *kernel_->lightWindow(); }
  // Writes the façade (facade.png, its painted examples facade_examples.png) and opens it as the
  // window does.
  void openFacade(int width = 200, int height = 150);
  // A widget position of picture pixel (x, y) of the image view, after a paint fixed the offset.
  QPoint widgetAt(int x, int y) const;
  // Paints a short stroke in every class of the dictionary inside the façade's largest leaf of
  // that class, with the mouse. Returns the number of classes painted.
  int paintExamples();
  void selectClass(const std::string& name);
  // Adds a view of one colour, of the façade's size, and shows it; returns its picture.
  QImage showPlainView(const QString& name, QColor color);
  // Builds the reward as a Run does, expecting success; returns what it printed.
  std::string rewardOutput();

  QTemporaryDir dir_;
  std::unique_ptr<ScriptedKernel> kernel_;
  SyntheticFacade facade_;
  QString image_;
  QString examples_;
};

}  // namespace lintra::test
