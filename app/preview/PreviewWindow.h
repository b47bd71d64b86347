// The window of a preview export: the written file as the export made it,
// its pixel size and file size in the title, opened at the size the file
// would print at on a 72 pixels-per-inch screen and centred on the screen.
// The picture is decoded through the core (libvips), as Qt reads neither
// TIFF nor WebP here, and is held in memory: the file may go once the window
// is open. Each window frees itself when it is closed; any number may be
// open at once.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "core/export/HKPreviewExport.h"

namespace bv::app {

namespace previewtext {
inline constexpr const char* kUnreadableMessage = "The preview could not be shown.";
inline constexpr const char* kOK = "OK";
}  // namespace previewtext

// "%i %@" with the size and its unit: up to 1024 bytes in "Bytes", then
// divided by 1024 (integer division) into "KB", and again while still above
// 1024 into "MB", "GB", "TB" (1,048,576 bytes read "1024 KB").
QString fileSizeText(std::uint64_t bytes);
// The text for the file at path (symbolic links followed); empty when its
// size cannot be read.
QString fileSizeTextOf(const QString& path);
// "Preview export: %ix%ipx - %@".
QString previewTitle(int width, int height, const QString& sizeText);
// The picture's size at the resolution its file records: pixels x 72 / ppi
// per axis, rounded, at least one point.
QSize displaySize(int width, int height, double xppi, double yppi);
// The content rectangle of a window of that size centred on the screen's
// whole area; not limited to the screen.
QRect centredContent(const QSize& content, const QRect& screen);

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the file, then opens a window on it (shown, raised, active).
    // None, with the reason naming the file in `failure`, when the file
    // cannot be read; nothing is shown then.
    static PreviewWindow* open(const QString& path, QString* failure = nullptr);
    // The same with the picture read already (or not: its error names the file).
    static PreviewWindow* open(const QString& path, const Result<PreviewPicture>& loaded,
                               QString* failure = nullptr);

    PreviewWindow(QImage picture, const QString& title, QSize display);

    const QImage& picture() const { return picture_; }
    // The content size it opened at.
    QSize displaySize() const { return display_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QSize display_;
};

}  // namespace bv::app
