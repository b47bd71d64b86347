/*
 * Makes a window out of a loaded picture, with free functions for the title, the size in points
 * and the centred position. The open() that takes only a path loads the file and hands the result
 * to the other, which copies the pixels, builds the window and shows it. A null return means no
 * window was made. Painting needs only picture_, and the window deletes itself on closing, so a
 * plain pointer to it must not be used after that.
 */
#include "app/preview/PreviewWindow.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace bv::app {

QString fileSizeText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"Bytes", "KB", "MB", "GB", "TB"};
    std::uint64_t v = bytes;
    std::size_t unit = 0;
    // Strictly above: 1024 stays "1024 Bytes", while 1025 becomes "1 KB" because the remainder is
    // dropped.
    if (v > 1024) {
        v /= 1024;
        unit = 1;
        // 3,145,728 bytes are 3072 KB after the first division and 3 MB after this one. The second
        // condition keeps unit inside kUnits, so larger sizes stay in TB.
        while (v > 1024 && unit + 1 < std::size(kUnits)) {
            v /= 1024;
            ++unit;
        }
    }
    return QStringLiteral("%1 %2").arg(v).arg(QString::fromLatin1(kUnits[unit]));
}

QString fileSizeTextOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return fileSizeText(static_cast<std::uint64_t>(st.st_size));
}

QString previewTitle(int width, int height, const QString& sizeText) {
    return QStringLiteral("Preview export: %1x%2px - %3").arg(width).arg(height).arg(sizeText);
}

QSize displaySize(int width, int height, double xppi, double yppi) {
    auto points = [](int pixels, double ppi) {
        // Written as a negation so that NaN fails too. The fallback of 72 gives one point per
        // pixel.
        if (!(ppi > 0.0) || !std::isfinite(ppi)) ppi = 72.0;
        // 3000 pixels at 300 ppi give 720 points.
        const double p = std::round(double(pixels) * 72.0 / ppi);
        // A window is at least one point and at most what Qt can hold.
        return static_cast<int>(std::clamp(p, 1.0, double(QWIDGETSIZE_MAX)));
    };
    return {points(width, xppi), points(height, yppi)};
}

QRect centredContent(const QSize& content, const QRect& screen) {
    // floor() also rounds down when the content is larger than the screen: 1001 on 1000 gives -0.5
    // and so -1, where a plain cast would give 0.
    const int x = screen.x() + static_cast<int>(std::floor((screen.width() - content.width()) * 0.5));
    const int y = screen.y() + static_cast<int>(std::floor((screen.height() - content.height()) * 0.5));
    return {QPoint(x, y), content};
}

PreviewWindow* PreviewWindow::open(const QString& path, QString* failure) {
    return open(path, loadPreviewPicture(path.toStdString()), failure);
}

PreviewWindow* PreviewWindow::open(const QString& path, const Result<PreviewPicture>& loaded,
                                   QString* failure) {
    if (!loaded.ok()) {
        if (failure) *failure = QString::fromStdString(loaded.error());
        return nullptr;
    }
    const PreviewPicture& p = loaded.value();
    // The rows are read as packed, width times bands bytes each. That length is passed below
    // because QImage otherwise expects rows aligned to four bytes: three RGB pixels take 9 bytes,
    // not 12.
    const QImage::Format format = p.bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    // copy(): the QImage then owns its pixels, not the vector's.
    QImage picture =
        QImage(const_cast<uchar*>(p.pixels.data()), p.width, p.height, qsizetype(p.width) * p.bands, format)
            .copy();
    if (picture.isNull()) {
        if (failure) *failure = QStringLiteral("\"%1\" cannot be shown: too large to hold").arg(path);
        return nullptr;
    }
    const QString title = previewTitle(p.width, p.height, fileSizeTextOf(path));
    auto* window =
        new PreviewWindow(std::move(picture), title, app::displaySize(p.width, p.height, p.xppi, p.yppi));
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen, a one-point area at the origin stands in, so the arithmetic below still
    // works.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1, 1);
    // Opens small in the middle, then takes its size there.
    window->setGeometry(
        QRect(QPoint(area.x() + area.width() / 2, area.y() + area.height() / 2), QSize(1, 1)));
    window->show();
    window->raise();
    window->activateWindow();
    // Makes the opening size the smallest one as well. It comes after the one-point opening, which
    // a minimum size would not allow.
    window->setMinimumSize(window->displaySize());
    window->setGeometry(centredContent(window->displaySize(), area));
    return window;
}

PreviewWindow::PreviewWindow(QImage picture, const QString& title, QSize display)
    : QWidget(nullptr, Qt::Window), picture_(std::move(picture)), display_(display) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setAccessibleName(title);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
}

void PreviewWindow::paintEvent(QPaintEvent*) {
    // The picture fills the window, its proportions kept, centred.
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400x300 picture in an 800x800 window is fitted to 800x600 and drawn from y = 100, with
    // black above and below.
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, picture_);
}

}  // namespace bv::app
