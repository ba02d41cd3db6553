#pragma once

#include <QList>
#include <QWidget>

// The transfer drawer's rate chart, 90 × 24: the area under the samples, faint, then their line.
// Fewer than two samples paint nothing.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(QWidget* parent = nullptr);

    const QList<double>& samples() const { return m_samples; }
    void setSamples(QList<double> samples);

    // The line's colour; the area takes it at 16 % opacity.
    static QColor lineColour();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> m_samples;
};
