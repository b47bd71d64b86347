/*
 * Presents the images of an HKImagesManager as a flat Qt list and turns drops into changes of it.
 * The model keeps no copy of the rows: it reads them from the manager and resets itself when the
 * manager announces a change of "images". A drop is tried as rows of this same model, then as
 * picture data, then as local files. Rows are moved, a picture is first written to a folder and
 * then added by its path, and files are imported. ImageListSelection reads the selected rows and
 * passes reloads on to the model.
 */
#include "app/document/ImageListModel.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "core/export/DraggedImage.h"
#include "core/images/TNFileManagerExtensions.h"
#include "core/prefs/UserFolders.h"
#include "core/util/Log.h"

namespace bv::app {
namespace {

// Rows dragged within one view: the process and the model they came from,
// then the rows. A drag from another window, or from another Brevato, carries
// rows of another list.
const QString kRowsMime = QStringLiteral("application/x-brevato-image-rows");

// Picture data in the order it is taken: the formats whose bytes we decode
// ourselves, then whatever Qt decoded (another program's format converted by
// the platform, or a QImage of this process).
const QString kTiffMime = QStringLiteral("image/tiff");
const QString kPngMime = QStringLiteral("image/png");
const QString kQtImageMime = QStringLiteral("application/x-qt-image");

// Gives each model of this process its own number, which, unlike an address, is not reused after
// the model is gone. Counting from 1 leaves 0, the starting value in ownRows(), to no model.
std::atomic<std::uint64_t> nextSerial{1};

// A view without a copy: the byte array must outlive the span and stay unchanged.
std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// A decoded picture handed on as its samples, in the layout nearest to what
// it holds: grey or colour, with alpha only when it has some, 16 bits a
// sample when it has more than 8. The colour profile goes with them.
Result<DraggedImage> picturePixels(QImage image) {
    if (image.isNull()) return Error{"the dragged data is not an image that can be read"};
    const QByteArray icc = image.colorSpace().iccProfile();
    const std::string profile(icc.constData(), std::size_t(icc.size()));
    const bool grey =
        image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16;
    // Colour with 16 bits a sample takes more than 32 bits a pixel. Grayscale16 takes only 16, so
    // it has to be named.
    const bool wide = image.depth() > 32 || image.format() == QImage::Format_Grayscale16;
    const bool alpha = image.hasAlphaChannel();
    auto handOver = [&](int bands) {
        // QImage pads its lines to 4 bytes, so the line length goes along with the samples: 5
        // pixels of RGB888 are 15 bytes in a line of 16.
        const std::span<const std::uint8_t> samples(image.constBits(), std::size_t(image.sizeInBytes()));
        return DraggedImage::fromPixels(image.width(), image.height(), bands, wide ? 16 : 8,
                                        std::size_t(image.bytesPerLine()), samples, profile);
    };
    if (grey) return handOver(1);
    if (!wide) {
        // These two formats have a fixed byte order, red first, on every platform; ARGB32 is a
        // native integer whose bytes depend on the machine.
        image.convertTo(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        return handOver(alpha ? 4 : 3);
    }
    image.convertTo(QImage::Format_RGBA64);
    if (alpha) return handOver(4);
    // Qt has no 16-bit RGB without a fourth sample: the filler goes here.
    std::vector<std::uint16_t> rgb;
    rgb.reserve(std::size_t(image.width()) * std::size_t(image.height()) * 3);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(image.constScanLine(y));
        // Takes three samples of every four: pixel 2 copies row[8] to row[10] and skips row[11].
        for (int x = 0; x < image.width(); ++x) rgb.insert(rgb.end(), row + 4 * x, row + 4 * x + 3);
    }
    const std::span<const std::uint8_t> samples(reinterpret_cast<const std::uint8_t*>(rgb.data()),
                                                rgb.size() * sizeof(std::uint16_t));
    // The packed lines have no padding: three samples of two bytes make 6 bytes a pixel, so 100
    // pixels make a line of 600.
    return DraggedImage::fromPixels(image.width(), image.height(), 3, 16, std::size_t(image.width()) * 6,
                                    samples, profile);
}

}  // namespace

ImageListModel::ImageListModel(std::shared_ptr<HKImagesManager> list, QObject* parent)
    : QAbstractListModel(parent), list_(std::move(list)), serial_(nextSerial++) {
    // The callback holds a QPointer, so a notice that arrives after the model is destroyed does
    // nothing.
    QPointer<ImageListModel> self(this);
    observer_ = list_->addObserver([self](const std::string& key, ChangePhase phase) {
        if (self && key == "images" && phase == ChangePhase::Did) self->reload();
    });
}

// list_ shares ownership of the manager, so it still exists here to drop the observer.
ImageListModel::~ImageListModel() { list_->removeObserver(observer_); }

void ImageListModel::reload() {
    // Nothing stands between the two calls because the list has already changed. Views read all
    // rows again, and their selection models are cleared.
    beginResetModel();
    endResetModel();
}

int ImageListModel::rowCount(const QModelIndex& parent) const {
    // A flat list must report no children for a valid parent, or Qt would take each row for a
    // branch.
    return parent.isValid() ? 0 : list_->numberOfImages();
}

QVariant ImageListModel::data(const QModelIndex& index, int role) const {
    const auto image = list_->imageAtIndex(index.row());
    if (!image) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromStdString(image->name());
    if (role == Qt::ToolTipRole) return QString::fromStdString(image->path());
    return {};
}

Qt::ItemFlags ImageListModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the list itself. Drops are enabled there and not on the items,
    // so they land between rows or in the empty space.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// Copy is accepted for pictures and files from elsewhere; the model's own drags offer a move.
Qt::DropActions ImageListModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }
Qt::DropActions ImageListModel::supportedDragActions() const { return Qt::MoveAction; }

QStringList ImageListModel::mimeTypes() const {
    return {kRowsMime, kTiffMime, kPngMime, kQtImageMime, QStringLiteral("text/uri-list")};
}

QMimeData* ImageListModel::mimeData(const QModelIndexList& indexes) const {
    auto* data = new QMimeData;
    QByteArray rows;
    QDataStream out(&rows, QIODevice::WriteOnly);
    // ownRows() reads this back in the same order and with the same widths: a 64-bit process id,
    // the 64-bit serial, then one int for each row.
    out << QCoreApplication::applicationPid() << quint64(serial_);
    for (const QModelIndex& i : indexes) out << i.row();
    data->setData(kRowsMime, rows);
    return data;
}

std::set<std::int32_t> ImageListModel::ownRows(const QMimeData& data) const {
    std::set<std::int32_t> rows;
    // Without the row format the data is empty, the first reads fail and the result is an empty
    // set.
    QDataStream in(data.data(kRowsMime));
    qint64 pid = 0;
    quint64 serial = 0;
    in >> pid >> serial;
    if (in.status() != QDataStream::Ok || pid != QCoreApplication::applicationPid() || serial != serial_)
        return rows;
    while (!in.atEnd()) {
        int r = -1;
        in >> r;
        if (in.status() != QDataStream::Ok) break;
        // The list may have shrunk since the drag began: of rows 1 and 4, only 1 is kept when
        // three images are left. The set also sorts the rows and removes duplicates.
        if (r >= 0 && r < rowCount()) rows.insert(r);
    }
    return rows;
}

namespace {

// Looks at the offered formats without decoding, since canDropMimeData() is asked repeatedly
// during a drag. Data that proves unreadable is refused at the drop.
bool offersPicture(const QMimeData& data) {
    for (const QString& format : {kTiffMime, kPngMime})
        if (data.hasFormat(format)) return true;
    return data.hasImage();
}

// Addresses that are not local files are left out, so a drag of web links alone gives no paths.
std::vector<std::string> localPaths(const QMimeData& data) {
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) paths.push_back(QFileInfo(url.toLocalFile()).absoluteFilePath().toStdString());
    return paths;
}

}  // namespace

bool ImageListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                     const QModelIndex&) const {
    if (!data) return false;
    // Row data decides alone: rows of another list are refused without trying the other formats.
    if (data->hasFormat(kRowsMime)) return !ownRows(*data).empty();
    return offersPicture(*data) || !localPaths(*data).empty();
}

bool ImageListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                  const QModelIndex& parent) {
    if (!data || action == Qt::IgnoreAction) return false;
    if (data->hasFormat(kRowsMime)) {
        const std::set<std::int32_t> rows = ownRows(*data);
        if (rows.empty()) return false;
        // Qt passes row -1 for a drop on an item or on empty space. The first takes that item's
        // row, the second the end, which is 5 in a list of five.
        if (row < 0) row = parent.isValid() ? parent.row() : rowCount();
        moveRows(rows, row);
        // The move is done: the view must not remove the dragged rows.
        return false;
    }
    // Comes before the paths, so a drag that carries both a picture and its file is taken as the
    // picture.
    if (offersPicture(*data)) return addDraggedPicture(*data);
    const std::vector<std::string> paths = localPaths(*data);
    if (paths.empty()) return false;
    list_->importImagesFromArray(paths);
    return true;
}

bool ImageListModel::addDraggedPicture(const QMimeData& data) {
    // Starts as an error, so that a drag with no usable data fails the same check as one that
    // cannot be decoded.
    Result<DraggedImage> picture = Error{"the dragged data holds no picture"};
    bool taken = false;
    for (const QString& format : {kTiffMime, kPngMime}) {
        if (!data.hasFormat(format)) continue;
        const QByteArray bytes = data.data(format);
        // An offered format may deliver no bytes; the next one is then tried. The first with bytes
        // decides, whether or not it can be decoded.
        if (bytes.isEmpty()) continue;
        picture = DraggedImage::open(bytesOf(bytes));
        taken = true;
        break;
    }
    if (!taken && data.hasImage()) picture = picturePixels(qvariant_cast<QImage>(data.imageData()));
    // Not a picture: the drop is refused, and nothing is said.
    if (!picture) return false;

    // Asked for after the decoding, so an unreadable drop gets no further than the check above.
    auto folder = UserFolders::draggedImagesFolder();
    if (!folder) {
        tellNotKept(folder.error());
        return false;
    }
    auto written = picture->writeInto(*folder);
    if (!written) {
        tellNotKept(written.error());
        return false;
    }
    // The list is touched once the file has been written, so a failed write leaves no entry
    // behind.
    list_->willChange();
    list_->addImageWithPath(*written, TNFileManagerExtensions::lastPathComponent(*written));
    list_->didChange();
    return true;
}

void ImageListModel::tellNotKept(const std::string& why) {
    HKOwner* owner = list_->delegation();
    // Without an owner there is no window to show the alert in, so the reason goes to the log.
    if (!owner) {
        logLine(std::string(droptext::kNotKept) + " " + why);
        return;
    }
    Alert alert;
    alert.messageText = droptext::kNotKept;
    alert.informativeText = why;
    alert.defaultButton = droptext::kOK;
    alert.sheet = true;
    owner->dialogs().showAlert(alert, [](const AlertResult&) {});
}

void ImageListModel::moveRows(const std::set<std::int32_t>& rows, int toRow) {
    // A reset, since the dragged rows may be scattered while beginMoveRows() describes one
    // contiguous block.
    beginResetModel();
    list_->moveItemsAtIndexes(rows, toRow);
    endResetModel();
}

std::set<std::int32_t> ImageListSelection::selectionIndexes() const {
    std::set<std::int32_t> rows;
    // Without a selection model the answer is an empty set, the same as when nothing is selected.
    if (!selection_) return rows;
    for (const QModelIndex& i : selection_->selectedRows()) rows.insert(i.row());
    return rows;
}

void ImageListSelection::reloadData() {
    if (model_) model_->reload();
}

}  // namespace bv::app
