#pragma once

#include "database/tab/DatabaseTabTypes.h"

#include <QHash>
#include <QToolButton>
#include <QWidget>

class DatabaseTabModel;
class QButtonGroup;

// One segment of the mode picker: symbol and title on a rounded fill of the accent colour when
// checked (content in white), clear otherwise.
class DetailModeSegment : public QToolButton {
    Q_OBJECT
public:
    DetailModeSegment(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

// The switch between the tab's four modes, bound to the tab model's mode: it shows the model's
// mode, and pressing a segment writes that segment's mode, the current one included.
class DetailModePicker : public QWidget {
    Q_OBJECT
public:
    explicit DetailModePicker(DatabaseTabModel& model, QWidget* parent = nullptr);

    // The symbol of each mode's segment.
    static QString symbolOf(DatabaseTab::DetailMode mode);
    DetailModeSegment* segment(DatabaseTab::DetailMode mode) const { return segments_.value(mode); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showMode();

    DatabaseTabModel& model_;
    QButtonGroup* group_;
    QHash<DatabaseTab::DetailMode, DetailModeSegment*> segments_;
};
