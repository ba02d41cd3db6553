/*
 * Opens two files, compares them as pictures or as bytes, and shows the outcome in a widget.
 * load() runs on a worker and touches no widget: it opens both sides, tries to decode pictures,
 * and falls back to the byte comparison. startLoad() hands it a copy of the pair and, on delivery,
 * stores the result in m_loaded if the pair still matches. present() then rebuilds the content
 * from m_loaded and m_identical, so a change to either must be followed by a call to it.
 */
#include "compare/ui/BinaryCompareView.h"

#include "common/text/ByteCount.h"
#include "common/threads/FutureDelivery.h"
#include "common/SafeFile.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/ImageCompareView.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <memory>

HexTextView::HexTextView(const HexDiff::Result& result, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = DiffTextView::makeScrollView(this);
    m_text->setColumn(HexDiff::listing(result));
    layout->addWidget(m_text);
}

HexCompareView::HexCompareView(const HexDiff::Result& result, bool identical, QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    m_summary = new QLabel(HexDiff::summary(result, identical), bar);
    // Without this the label guesses the format and could read the summary as rich text.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(UiStyle::font(11));
    UiStyle::setTextColor(m_summary, UiStyle::secondary(m_summary->palette()));
    m_summary->setToolTip(QStringLiteral("Compared byte by byte at the same offset, as cmp does. Bytes inserted on one "
                                         "side make everything after them differ."));
    row->addWidget(m_summary);
    row->addSpacing(8);
    row->addStretch(1);
    // The bar becomes the accessory's parent and destroys it along with itself, so the same
    // accessory can't be handed to a second view.
    if (accessory) {
        accessory->setParent(bar);
        row->addWidget(accessory);
    }
    column->addWidget(bar);

    column->addWidget(new Divider(Qt::Horizontal, this));

    // The flag comes from the caller and isn't worked out from the result. With it set, the left
    // size stands for both sides in the notice.
    if (identical) {
        m_notice = new EditorMessageView(QStringLiteral("equal.circle"), QStringLiteral("The files are identical"),
                                         QStringLiteral("Both sides hold the same ") +
                                             formatByteCount(result.leftSize) + QStringLiteral("."),
                                         UiStyle::secondary(this->palette()), nullptr, this);
        column->addWidget(m_notice, 1);
    } else {
        m_listing = new HexTextView(result, this);
        column->addWidget(m_listing, 1);
    }
}

namespace {

// One side, open: a regular file or nothing. The descriptor closes with it.
struct OpenSide {
    SafeFile::Opened file;
    // Taken once when the file is opened; stays 0 for a side that isn't open.
    qint64 size = 0;
    // True for an open file of length 0 too: it tells whether there is a file, not whether it has
    // content.
    bool hasBytes() const { return file.isOpen(); }
    // The descriptor is lent, not handed over, so this OpenSide must outlive the comparison that
    // uses it. A side without a file is passed as descriptor -1 with size 0.
    HexDiff::FileSide hexSide() const { return {file.isOpen() ? file.fd() : -1, file.isOpen() ? size : 0}; }
};

// A missing path and a file that can't be opened end in the same empty side, so the callers need
// no separate error case.
OpenSide openSide(const std::optional<QString>& path) {
    OpenSide side;
    if (!path) return side;
    // The person chose the file, so a link to it counts; a FIFO or device is refused unopened.
    side.file = SafeFile::open(*path, {SafeFile::Links::follow});
    if (side.file.isOpen()) side.size = qint64(side.file.info().st_size);
    return side;
}

// Reads only as far as the picture's decoder needs; the descriptor stays open.
std::optional<ImageDiff::Decoded> decodeSide(const OpenSide& side) {
    // An empty file is no picture but still counts as a side with bytes. Beside a PNG it makes
    // load() count two sides and one picture, which leads to the byte comparison.
    if (!side.hasBytes() || side.size == 0) return std::nullopt;
    QFile file;
    // The QFile borrows the descriptor. If it closed it, the byte comparison in load() would have
    // nothing left to read.
    if (!file.open(side.file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    auto decoded = ImageDiff::decode(file);
    file.close();
    return decoded;
}

}  // namespace

BinaryComparisonView::Loaded BinaryComparisonView::load(const std::optional<QString>& left,
                                                        const std::optional<QString>& right) {
    OpenSide a = openSide(left);
    OpenSide b = openSide(right);
    auto pictureA = decodeSide(a);
    auto pictureB = decodeSide(b);
    // A picture beside a missing file gives 1 and 1, so it is shown as a picture. A picture beside
    // a text file gives 2 and 1, and two text files give 2 and 0; both go to the byte comparison.
    const int withBytes = int(a.hasBytes()) + int(b.hasBytes());
    const int pictures = int(pictureA.has_value()) + int(pictureB.has_value());
    if (pictures >= 1 && pictures == withBytes) {
        ImageCompareSides sides;
        sides.leftBytes = a.hasBytes() ? a.size : 0;
        sides.rightBytes = b.hasBytes() ? b.size : 0;
        // Filled in when both sides decoded; a lone picture has nothing to be compared with. This
        // must come before the moves below, which empty pictureA and pictureB.
        if (pictureA && pictureB) sides.comparison = ImageDiff::compare(*pictureA, *pictureB);
        sides.left = std::move(pictureA);
        sides.right = std::move(pictureB);
        return sides;
    }
    // Frees the decoded pixels before the byte comparison, which reads from the descriptors
    // instead.
    pictureA.reset();
    pictureB.reset();
    // A side whose file fails to read, or shrinks while it is read, becomes a side without
    // bytes, as if it could not be opened; the comparison then runs again.
    for (;;) {
        // On failure the side is overwritten with a new OpenSide, which closes its descriptor, and
        // hexSide() then reports -1 and 0 for it on the next pass. The other side stays open and
        // is compared again.
        auto compared = HexDiff::compareFiles(a.hexSide(), b.hexSide(), HexDiff::shownContext, HexDiff::rowLimit);
        if (auto* result = std::get_if<HexDiff::Result>(&compared)) return std::move(*result);
        (std::get<HexDiff::FailedSide>(compared) == HexDiff::FailedSide::left ? a : b) = OpenSide{};
    }
}

BinaryComparisonView::BinaryComparisonView(std::optional<QString> left, std::optional<QString> right, bool identical,
                                           AccessoryMaker accessory, QWidget* parent)
    : QWidget(parent),
      m_left(std::move(left)),
      m_right(std::move(right)),
      m_identical(identical),
      m_accessory(std::move(accessory)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // m_loaded is still empty here, so this puts up the progress indicator that stands until the
    // first result arrives.
    present();
    startLoad();
}

void BinaryComparisonView::setPair(std::optional<QString> left, std::optional<QString> right) {
    // The same pair again starts no load, even if the files have changed on disk since.
    if (left == m_left && right == m_right) return;
    m_left = std::move(left);
    m_right = std::move(right);
    startLoad();
}

void BinaryComparisonView::setIdentical(bool identical) {
    if (identical == m_identical) return;
    m_identical = identical;
    // The flag plays no part in loading, so a rebuild from the stored result is enough. Before the
    // first result there is nothing to rebuild; present() picks the flag up when the load arrives.
    if (m_loaded) present();
}

void BinaryComparisonView::startLoad() {
    // Each load remembers the pair it was made for; a result for another pair is dropped.
    const auto pair = std::make_pair(m_left, m_right);
    // The worker's lambda captures the copied pair and not `this`, since the members may change on
    // the GUI thread while it reads.
    deliverFuture(QtConcurrent::run([pair] { return load(pair.first, pair.second); }), this,
                  [this, pair](std::optional<Loaded> loaded) {
                      // Going from pair A to B and back to A starts three loads: the one for B is
                      // dropped, and both for A match and are shown. An empty result is dropped
                      // too, leaving the shown content in place.
                      if (pair != std::make_pair(m_left, m_right) || !loaded) {
                          Q_EMIT loadDropped();
                          return;
                      }
                      // Stored before present(), which reads it; the signal comes last so that
                      // listeners find the new content() in place.
                      m_loaded = std::move(loaded);
                      present();
                      Q_EMIT loadShown();
                  });
}

void BinaryComparisonView::present() {
    QWidget* next = nullptr;
    if (!m_loaded) {
        auto* waiting = new QWidget(this);
        auto* centre = new QVBoxLayout(waiting);
        auto* progress = new QProgressBar(waiting);
        // Equal bounds of 0 turn the bar into a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumWidth(120);
        progress->setMaximumHeight(8);
        centre->addWidget(progress, 0, Qt::AlignCenter);
        next = waiting;
    } else if (const auto* hex = std::get_if<HexDiff::Result>(&*m_loaded)) {
        // A new accessory is made for each rebuild, as the previous one is destroyed with the view
        // that held it.
        next = new HexCompareView(*hex, m_identical, m_accessory ? m_accessory() : nullptr, this);
    } else {
        next = new ImageCompareView(std::get<ImageCompareSides>(*m_loaded), m_identical,
                                    m_accessory ? m_accessory() : nullptr, nullptr, this);
    }
    if (m_content) {
        layout()->replaceWidget(m_content, next);
        delete m_content;
    } else {
        layout()->addWidget(next);
    }
    m_content = next;
}

#include "moc_BinaryCompareView.cpp"
