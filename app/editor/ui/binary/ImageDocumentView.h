#pragma once

#include "common/text/ImageFormat.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class EditorMessageView;
class QAbstractButton;
class QLabel;
class QScrollArea;

// An image document: the picture fitted to the area or at its actual size with zoom steps, over a
// transparency checkerboard, and a toolbar of format, pixel size, file size and location. The
// bytes are decoded once, on a worker, with a busy indicator meanwhile; a refused or failed decode
// shows a notice instead. Zoom and fit are drawing changes only: they never decode again.
class ImageDocumentView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal minimumZoom = 0.125;
    static constexpr qreal maximumZoom = 16;

    ImageDocumentView(QByteArray data, ImageFormat format, const QString& filename, qint64 byteSize,
                      const QString& location, QWidget* parent = nullptr);
    ~ImageDocumentView() override;

    bool isDecoding() const { return m_decoding; }
    // After decoding: the picture, or none when it was refused or did not decode.
    const std::optional<QImage>& image() const { return m_image; }
    EditorMessageView* failureView() const { return m_failure; }
    QWidget* toolbar() const { return m_toolbar; }

    bool fitsWindow() const { return m_fitsWindow; }
    qreal zoom() const { return m_zoom; }
    // The toolbar's texts; empty until decoded.
    QString formatText() const;
    QString pixelSizeText() const;
    QString fileSizeText() const;
    QString zoomText() const;
    // The location as shown (cut at its beginning when too long).
    QString shownLocation() const;
    QAbstractButton* actualSizeButton() const { return m_actualSize; }
    QAbstractButton* zoomOutButton() const { return m_zoomOut; }
    QAbstractButton* zoomInButton() const { return m_zoomIn; }
    QAbstractButton* fitButton() const { return m_fit; }

    void showActualSize();
    void fitToWindow();
    void zoomIn();
    void zoomOut();

Q_SIGNALS:
    // The decode came back (successful or not).
    void decoded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void decodeFinished();
    void buildPicture();
    void buildFailure();
    void applyZoom();

    QByteArray m_data;
    ImageFormat m_format;
    QString m_filename;
    qint64 m_byteSize;
    QString m_location;
    QFutureWatcher<std::optional<QImage>> m_watcher;
    bool m_decoding = true;
    std::optional<QImage> m_image;
    bool m_fitsWindow = true;
    qreal m_zoom = 1;

    QWidget* m_busy = nullptr;
    EditorMessageView* m_failure = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_canvas = nullptr;
    QWidget* m_toolbar = nullptr;
    QLabel* m_formatLabel = nullptr;
    QLabel* m_pixelSizeLabel = nullptr;
    QLabel* m_fileSizeLabel = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QLabel* m_locationLabel = nullptr;
    QAbstractButton* m_actualSize = nullptr;
    QAbstractButton* m_zoomOut = nullptr;
    QAbstractButton* m_zoomIn = nullptr;
    QAbstractButton* m_fit = nullptr;
};
