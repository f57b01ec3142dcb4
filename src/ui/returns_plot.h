#pragma once

#include <QColor>
#include <QSize>
#include <QWidget>
#include <vector>

namespace lintra {

// A small live plot of a run's returns, one point per episode: the learning return and the
// greedy return of the same episode, each as a polyline over the episodes received so far. The
// vertical range follows the points; a flat series sits in the middle.
class ReturnsPlot : public QWidget {
  Q_OBJECT

 public:
  static inline const QColor kLearningColor{40, 110, 220};
  static inline const QColor kGreedyColor{230, 120, 20};

  explicit ReturnsPlot(QWidget* parent = nullptr);

  const std::vector<double>& learningReturns() const { return learning_; }
  const std::vector<double>& greedyReturns() const { return greedy_; }
  int numEpisodes() const { return static_cast<int>(learning_.size()); }

  // Narrow: the plot takes the column's width and must not widen it.
  QSize sizeHint() const override { return {120, 100}; }
  QSize minimumSizeHint() const override { return {100, 70}; }

 public slots:
  // The returns of the next episode.
  void addReturns(double learning, double greedy);
  // A new run starts with no points.
  void clear();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<double> learning_;
  std::vector<double> greedy_;
};

}  // namespace lintra
