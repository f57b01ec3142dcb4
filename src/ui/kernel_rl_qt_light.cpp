#include "ui/kernel_rl_qt_light.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QStatusBar>
#include <QTextBrowser>

#include "app/data_files.h"
#include "app/rectification.h"
#include "app/result_files.h"
#include "numeric/log.h"
#include "reward/reward_factory.h"

namespace lintra {

namespace {

std::unique_ptr<RLWindowLight> makeWindow(RLWindowLight*& light) {
  auto window = std::make_unique<RLWindowLight>();
  light = window.get();
  return window;
}

}  // namespace

KernelRLQtLight::KernelRLQtLight(QWidget* parent) : KernelRLQt(parent) {
  window_ = makeWindow(light_);
  // Images are decoded once, off the window thread, by the experiment.
  light_->setDecodingOpenedImages(false);
  light_->fillCombo("reward", IRLWindow::rewardKinds());
  light_->restoreSettings();
  connectWindow();
  light_->setGrammarFile(dataFile(kDefaultGrammar));
  light_->installEventFilter(this);
}

KernelRLQtLight::~KernelRLQtLight() = default;

void KernelRLQtLight::connectWindow() {
  const auto& form = light_->form();
  connect(light_, &IRLWindow::sigOpenImage, this, &KernelRLQt::slotOpenImage);
  // The best score belongs to the image it was reached on.
  connect(light_, &IRLWindow::sigOpenImage, form.bestLabel, [label = form.bestLabel] {
    label->setText(scoreText(0));
  });
  connect(light_, &IRLWindow::sigChangeGrammar, this, &KernelRLQt::slotSetGrammar);
  connect(light_, &IRLWindow::sigRun, this, &KernelRLQtLight::slotRun);
  connect(light_, &IRLWindow::sigStop, this, &KernelRLQt::slotStop);
  connect(this,
          &KernelRLQt::sigUpdateDisplay,
          light_,
          qOverload<const QPixmap&>(&RLWindowLight::slotOpenImage));
  connect(this, &KernelRLQt::sigNewEpisode, form.progressBar, &QProgressBar::setValue);
  connect(this, &KernelRLQt::sigSetNbEpisodes, form.progressBar, &QProgressBar::setMaximum);
  connect(this, &KernelRLQt::sigEditGrammarLine, this, &KernelRLQtLight::slotEditGrammarLine);
  QComboBox* view = light_->combo("view");
  connect(view, &QComboBox::currentIndexChanged, this, [this, view](int index) {
    slotShowImage(view->itemText(index));
  });
  connect(light_, &IRLWindow::sigImageEdited, this, &KernelRLQt::slotImageEdited);
  connect(light_, &IRLWindow::sigSaveStrokes, this, &KernelRLQt::saveStrokes);
  connect(light_, &IRLWindow::sigClearStrokes, this, &KernelRLQt::slotClearStrokes);
  connect(light_, &RLWindowLight::sigRectify, this, &KernelRLQtLight::slotRectify);
  connectAnnotations();
  connect(form.actionAbout_Lintra, &QAction::triggered, this, &KernelRLQtLight::slotAboutLintra);
}

void KernelRLQtLight::connectAnnotations() {
  const auto& form = light_->form();
  connect(light_, &RLWindowLight::sigLoadStrokes, this, &KernelRLQt::loadStrokes);
  connect(light_->imageView(), &PixmapWidget::sigStrokeEnded, this, &KernelRLQt::slotStrokeEnded);
  setLiveClassification(form.actionLiveClassification->isChecked());
  connect(form.actionLiveClassification, &QAction::toggled, this, [this](bool live) {
    setLiveClassification(live);
  });
}

QUrl KernelRLQtLight::manualUrl() {
  const QString local = QDir::currentPath() + "/manual.html";
  if (QFileInfo::exists(local)) return QUrl::fromLocalFile(local);
  const QString installed = dataFile("manual.html");
  if (installed != "manual.html") return QUrl::fromLocalFile(installed);
  return QUrl(kOnlineManual);
}

bool KernelRLQtLight::openExternally(const QUrl& url) { return QDesktopServices::openUrl(url); }

void KernelRLQtLight::slotAboutLintra() {
  const QUrl url = manualUrl();
  if (openExternally(url) || !url.isLocalFile()) return;
  // No browser to hand the manual to: show it in a viewer of our own, a window of its own
  // owned by the main window.
  if (manualViewer_) {
    manualViewer_->raise();
    return;
  }
  auto* viewer = new QTextBrowser(light_);
  viewer->setWindowFlag(Qt::Window);
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->setWindowTitle("Lintra manual");
  viewer->setOpenExternalLinks(true);
  viewer->setSource(url);
  viewer->resize(900, 700);
  viewer->show();
  manualViewer_ = viewer;
}

void KernelRLQtLight::slotEditGrammarLine(const QString& path) {
  light_->form().grammarLine->setText(path);
  grammarLine_ = path;
  QStringList names;
  std::vector<Color> colors;
  for (const BasicShape2D& symbol : grammar().terminalSymbols()) {
    names << QString::fromStdString(symbol.name);
    colors.push_back(symbol.color);
  }
  light_->form().classLegend->setClasses(names, colors);
}

bool KernelRLQtLight::applyTypedPaths() {
  const auto& form = light_->form();
  const QString image = form.imageLine->text();
  if (!image.isEmpty() && image.toStdString() != openedImage()) {
    if (!IRLWindow::isReadableImage(image)) {
      settingsError(
          QString("Invalid Image: %1 cannot be read; open an image file before Run.").arg(image));
      return false;
    }
    light_->slotGetImage();  // as Return in the image line would
    if (openedImage() != image.toStdString()) return false;
  }
  const QString grammar = form.grammarLine->text();
  if (grammar != grammarLine_) {
    if (!slotSetGrammar(grammar)) return false;
    grammarLine_ = grammar;
  }
  return true;
}

void KernelRLQtLight::setRunning(bool running) {
  const auto& form = light_->form();
  // What the run reads stays as it was when Run was pressed.
  for (QWidget* field : std::initializer_list<QWidget*>{form.imageLine,
                                                        form.imageButton,
                                                        form.outputLine,
                                                        form.outputButton,
                                                        form.grammarLine,
                                                        form.grammarButton,
                                                        form.rewardFileLine,
                                                        form.rewardButton,
                                                        form.runButton,
                                                        light_->combo("reward"),
                                                        light_->combo("search"),
                                                        light_->episodesBox(),
                                                        form.heightBox,
                                                        form.learnersBox}) {
    field->setEnabled(!running);
  }
  // Only the gmm and rf scores have priors to choose.
  form.priorsBox->setEnabled(!running && rewardKindHasPriors(light_->rewardKind().toStdString()));
  light_->setOpeningAllowed(!running);
}

void KernelRLQtLight::slotRun() {
  if (thread_ || isBusy()) return;
  if (!applyTypedPaths()) return;
  outputPrefix_ = light_->outputPrefix();
  ParseOptions options;
  // The image the experiment holds (opened through the image line), as the window named it.
  options.image = openedImage();
  const RewardRequest request = rewardRequest();
  options.rewardKind = request.kind;
  options.modelFile = request.modelFile;
  options.priors = request.priors;
  options.strokes = request.painted;
  options.strokeBoxes = request.rectangles;
  options.episodes = light_->episodeCount();
  options.height = light_->parseHeight();
  options.learners = light_->form().learnersBox->value();
  if (const QString missing = modelFileMissing(request); !missing.isEmpty()) {
    settingsError(missing);
    return;
  }
  if (!acceptMissingExamples(request)) return;
  // Everything else keeps the edition's fixed settings (ExperimentSettings' defaults).
  const SearchChoice& search = light_->searchChoice();
  options.search = search.kind;
  options.learner.agentType = search.agent;
  options.seed = seed_;
  options.prefix = outputPrefix_.toStdString();

  class Steps : public IRunObserver {
   public:
    explicit Steps(KernelRLQtLight& kernel) : kernel_(kernel) {}
    // On the set-up's own thread.
    void onStep(const std::string& step) override {
      kernel_.postStatus(QString::fromStdString(step));
    }
    void onProgress(const RunProgress&) override {}

   private:
    KernelRLQtLight& kernel_;
  } steps(*this);
  run_ = std::make_unique<ParseRun>(std::move(options), *this);
  try {
    // Building the reward of a large photo takes seconds: the window stays responsive.
    runOffWindowThread("Set up the run", [&] { run_->setUp(&steps); });
  } catch (const std::exception& e) {
    run_.reset();
    showStatus(QString());
    settingsError(QString::fromStdString(e.what()));
    refillViews();
    return;
  }
  rewardBuilt(run_->rewardReused());

  learningReturns_.clear();
  greedyReturns_.clear();
  light_->form().returnsPlot->clear();
  light_->form().bestLabel->setText(scoreText(0));  // not the best of the previous run
  firstImageOfRun_ = true;
  showStatus("Run interaction loop");
  light_->statusBar()->setToolTip(QString());  // the line of the previous run
  QProgressBar* bar = light_->form().progressBar;
  bar->resetFormat();
  // The optimum runs no episode: the bar stays busy (no count) until it ends.
  const ParseOptions& set = run_->options();
  emit sigSetNbEpisodes(set.search == SearchKind::kOptimum ? 0 : set.episodes);
  bar->setValue(0);
  thread_ = std::make_unique<RLThread>(*run_);
  const auto& form = light_->form();
  const RLThread* thread = thread_.get();
  // Emitted on the worker: queued, so that every slot runs on the window thread.
  connect(thread, &RLThread::sigNewImage, this, &KernelRLQt::slotAddImage, Qt::QueuedConnection);
  connect(thread, &RLThread::sigReturns, this, &KernelRLQt::slotWriteReturn, Qt::QueuedConnection);
  connect(thread,
          &RLThread::sigReturns,
          form.returnsPlot,
          &ReturnsPlot::addReturns,
          Qt::QueuedConnection);
  connect(thread,
          &RLThread::sigNewEpisode,
          this,
          &KernelRLQtLight::slotEpisodeDone,
          Qt::QueuedConnection);
  connect(thread,
          &RLThread::sigSearchProgress,
          this,
          &KernelRLQtLight::slotSearchProgress,
          Qt::QueuedConnection);
  connect(
      thread,
      &RLThread::sigUpdateBest,
      form.bestLabel,
      [label = form.bestLabel](double best) { label->setText(scoreText(best)); },
      Qt::QueuedConnection);
  connect(thread, &RLThread::sigEnd, this, &KernelRLQtLight::slotEndThread, Qt::QueuedConnection);
  setRunning(true);
  thread_->start(QThread::InheritPriority);
}

int KernelRLQtLight::slotBuildEnvironment() { return setUpReward(true); }

void KernelRLQtLight::slotEndThread() {
  if (!thread_ || !run_) return;
  thread_->wait();
  const QString failure = QString::fromStdString(thread_->failure());
  thread_.reset();
  setRunning(false);

  showStatus("Postprocess the data");
  // Every end-of-run file, the same set a command-line parse writes.
  std::string not_written;
  try {
    // A large photo's views take seconds to write; a step already off the window thread (the
    // window is closing under it) leaves this one on it.
    const auto write = [this] { run_->writeResults(); };
    if (isBusy()) {
      write();
    } else {
      runOffWindowThread("Postprocess the data", write);
    }
  } catch (const std::exception& e) {
    not_written = e.what();
  }
  // The strokes the reward learnt from go with the run's files.
  if (hasUnsavedStrokes()) saveStrokes();
  // The view the user looks at stays; the best parse is shown when the run made one.
  refillViews(viewNames().contains(shownView()) ? shownView() : QString("segmentation"));
  const RunSummary& summary = run_->summary();
  QProgressBar* bar = light_->form().progressBar;
  if (failure.isEmpty() && summary.search == "optimum") {
    // Full, saying so, rather than a count of episodes that never ran.
    bar->setRange(0, 1);
    bar->setValue(1);
    bar->setFormat("exact optimum");
  } else {
    // The episodes that ran: full after a finished run, part of it after Stop.
    bar->setRange(0, run_->options().episodes);
    bar->setValue(summary.episodesRun);
  }
  if (failure.isEmpty()) {
    const QString line = searchLine(summary, run_->hasBest()) + "; " +
                         endLine(summary, run_->options().episodes, outputPrefix_);
    Log(LogLevel::kInfo) << line.toStdString();
    showStatus(line);
    // A long reason runs past the window's edge: the whole line on hovering the bar.
    light_->statusBar()->setToolTip(line);
  } else {
    showStatus(QString());
    showWarning("Run Error!", failure);
  }
  if (!not_written.empty()) {
    showWarning("Write Error!",
                QString("%1. Not every result of the run is written: choose an output prefix in "
                        "a folder that can be written to (output) and Run again.")
                    .arg(QString::fromStdString(not_written)));
  }
}

void KernelRLQtLight::slotSearchProgress(const QString& text) {
  showStatus(text);
  light_->form().progressBar->setRange(0, 0);  // busy: the search has no count to show
}

void KernelRLQtLight::slotEpisodeDone(int done) {
  QProgressBar* bar = light_->form().progressBar;
  if (done > 0 && bar->maximum() == 0 && run_) {
    // Auto could not take the exact optimum and learns: episodes are counted again.
    bar->setRange(0, run_->options().episodes);
    showStatus(QString("Run interaction loop: learning with %1")
                   .arg(QString::fromStdString(run_->options().learner.agentType)));
  }
  bar->setValue(done);
}

QString KernelRLQtLight::searchLine(const RunSummary& summary, bool has_best) {
  QString line;
  if (summary.search == "optimum" && !has_best) {
    line = "No best parse: the exact search was stopped";
  } else if (summary.search == "optimum") {
    const double states = summary.optimum ? summary.optimum->states : 0.0;
    const double seconds = summary.optimum ? summary.optimum->seconds : 0.0;
    const bool exact = !summary.optimum || summary.optimum->mode == "exact";
    line = QString("Best parse: %1 (%2 states, %3 s)")
               .arg(exact ? "exact optimum" : "coarse-to-fine search")
               .arg(static_cast<qlonglong>(states))
               .arg(seconds, 0, 'f', 2);
  } else {
    const QString agent = QString::fromStdString(summary.agent);
    const int n = summary.episodesRun;
    const QString episodes = QString("%1 episode%2").arg(n).arg(n == 1 ? "" : "s");
    line = has_best ? QString("Best parse: learnt by %1 in %2").arg(agent, episodes)
                    : QString("No best parse: no greedy episode of %1 completed one in %2")
                          .arg(agent, episodes);
    if (summary.learners.size() > 1) {
      line += QString(" (learner %1 of %2)").arg(summary.winner).arg(summary.learners.size());
    }
    if (summary.stopped) line += " (stopped)";
    if (summary.stopReason == "patience") {
      line += QString(" (stopped early: no improvement in %1 episodes)").arg(summary.patience);
    }
    if (!summary.learnersReason.empty()) {
      line += "; " + QString::fromStdString(summary.learnersReason);
    }
  }
  if (!summary.searchReason.empty()) {
    line += "; auto learnt: " + QString::fromStdString(summary.searchReason);
  }
  return line;
}

QString KernelRLQtLight::endLine(const RunSummary& summary, int episodes, const QString& prefix) {
  QString ending = "done";
  if (summary.stopped && summary.search == "optimum") {
    ending = "stopped";
  } else if (summary.stopped) {
    ending = QString("stopped after %1 of %2 episodes").arg(summary.episodesRun).arg(episodes);
  }
  return QString("%1, results in %2_*").arg(ending, prefix);
}

QString KernelRLQtLight::scoreText(double score) {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(score, 'f', 1);
}

void KernelRLQtLight::slotRectify(QPoint p1, QPoint p2, QPoint p3, QPoint p4) {
  const Corners corners = {cv::Point2d(p1.x(), p1.y()),
                           cv::Point2d(p2.x(), p2.y()),
                           cv::Point2d(p3.x(), p3.y()),
                           cv::Point2d(p4.x(), p4.y())};
  PixmapWidget* view = light_->imageView();
  try {
    runOffWindowThread("Rectify", [&, prefix = light_->outputPrefix().toStdString()] {
      rectify(corners, prefix);
    });
  } catch (const RectificationError& e) {
    view->clearCorners();
    showStatus(QString());
    settingsError(QString::fromStdString(e.what()));
    return;
  }
  view->clearCorners();
  setRectifiedCorners({p1, p2, p3, p4});
  showStatus(QString("Rectified into %1_rectification.png: paint examples on it, then Run")
                 .arg(light_->outputPrefix()));
  // Strokes were painted on the unrectified picture and no longer match it.
  forgetStrokes();
  refillViews("rectification");
  view->setMode(PixmapWidget::kPaint);
  light_->combo("selection")->setCurrentText("paint");
}

}  // namespace lintra
