#pragma once
// The page "Speed": the speed by position of the last run, one line for writing and one
// for reading over the target, with the slowest stretch of each marked.
#include <QMetaType>
#include <QWidget>
#include <vector>

#include "engine/speed_series.h"

namespace drovask {

struct TSpeedGraphSeries {
    std::vector<TSpeedPoint> points;
};

class TSpeedGraph : public QWidget {
    Q_OBJECT
  public:
    explicit TSpeedGraph(QWidget* parent = nullptr);

    void SetSeries(const TSpeedGraphSeries& series);
    void Clear();
    const TSpeedGraphSeries& Series() const { return m_series; }

    QSize sizeHint() const override { return {360, 240}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TSpeedGraphSeries m_series;
};

}  // namespace drovask

Q_DECLARE_METATYPE(drovask::TSpeedGraphSeries)
