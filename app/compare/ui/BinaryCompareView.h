#pragma once

// Two files the comparison classed as binary: pictures are decoded and compared pixel by pixel,
// anything else is compared byte by byte and listed in hex. Loading runs on a worker; the view
// shows the result of the pair it holds now, never one it held before.
#include "compare/diff/HexDiff.h"
#include "compare/diff/ImageDiff.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class DiffTextView;
class QLabel;

// The read-only hex and ASCII listing of a result, its text built once.
class HexTextView : public QWidget {
    Q_OBJECT
public:
    explicit HexTextView(const HexDiff::Result& result, QWidget* parent = nullptr);
    DiffTextView* textView() const { return m_text; }

private:
    DiffTextView* m_text;
};

// The summary bar above the listing, or above the notice that the files are identical.
class HexCompareView : public QWidget {
    Q_OBJECT
public:
    // `accessory` (may be null) goes to the trailing end of the bar.
    HexCompareView(const HexDiff::Result& result, bool identical, QWidget* accessory = nullptr,
                   QWidget* parent = nullptr);

    QLabel* summaryLabel() const { return m_summary; }
    // The listing, or the notice; the other is null.
    HexTextView* listing() const { return m_listing; }
    QWidget* identicalNotice() const { return m_notice; }

private:
    QLabel* m_summary;
    HexTextView* m_listing = nullptr;
    QWidget* m_notice = nullptr;
};

class BinaryComparisonView : public QWidget {
    Q_OBJECT
public:
    using Loaded = std::variant<ImageCompareSides, HexDiff::Result>;
    // Makes the accessory for each view shown (the caller's export menu); may be empty.
    using AccessoryMaker = std::function<QWidget*()>;

    // A side without a path has no file.
    BinaryComparisonView(std::optional<QString> left, std::optional<QString> right, bool identical,
                         AccessoryMaker accessory = {}, QWidget* parent = nullptr);

    // A new pair loads again; the shown result stays until the new one is there.
    void setPair(std::optional<QString> left, std::optional<QString> right);
    void setIdentical(bool identical);

    const std::optional<QString>& left() const { return m_left; }
    const std::optional<QString>& right() const { return m_right; }
    const std::optional<Loaded>& loaded() const { return m_loaded; }
    // What stands in the view now: the progress indicator, the hex comparison or the pictures.
    QWidget* content() const { return m_content; }

    // Reads both sides and decides: pictures when at least one side is one and every side with
    // bytes is one, else the byte comparison. Only regular files are read; anything else, or a
    // file that cannot be read, is a side without bytes. Blocks; any thread.
    static Loaded load(const std::optional<QString>& left, const std::optional<QString>& right);

Q_SIGNALS:
    // A load for the current pair has finished and is shown.
    void loadShown();
    // A load finished for a pair the view no longer holds; its result was dropped.
    void loadDropped();

private:
    void startLoad();
    void present();

    std::optional<QString> m_left;
    std::optional<QString> m_right;
    bool m_identical;
    // Strategy: the caller's maker of each view's accessory.
    AccessoryMaker m_accessory;
    std::optional<Loaded> m_loaded;
    QWidget* m_content = nullptr;
};
