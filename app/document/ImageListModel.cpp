#include "app/document/ImageListModel.h"

#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>

#include <string>
#include <vector>

namespace bv::app {
namespace {

// Rows dragged within one view; never read from another program.
const QString kRowsMime = QStringLiteral("application/x-brevato-image-rows");

}  // namespace

ImageListModel::ImageListModel(std::shared_ptr<HKImagesManager> list, QObject* parent)
    : QAbstractListModel(parent), list_(std::move(list)) {
    QPointer<ImageListModel> self(this);
    observer_ = list_->addObserver([self](const std::string& key, ChangePhase phase) {
        if (self && key == "images" && phase == ChangePhase::Did) self->reload();
    });
}

ImageListModel::~ImageListModel() { list_->removeObserver(observer_); }

void ImageListModel::reload() {
    beginResetModel();
    endResetModel();
}

int ImageListModel::rowCount(const QModelIndex& parent) const {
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
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

Qt::DropActions ImageListModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }
Qt::DropActions ImageListModel::supportedDragActions() const { return Qt::MoveAction; }

QStringList ImageListModel::mimeTypes() const { return {kRowsMime, QStringLiteral("text/uri-list")}; }

QMimeData* ImageListModel::mimeData(const QModelIndexList& indexes) const {
    auto* data = new QMimeData;
    QByteArray rows;
    QDataStream out(&rows, QIODevice::WriteOnly);
    for (const QModelIndex& i : indexes) out << i.row();
    data->setData(kRowsMime, rows);
    return data;
}

bool ImageListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                     const QModelIndex&) const {
    return data && (data->hasFormat(kRowsMime) || data->hasUrls());
}

bool ImageListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                  const QModelIndex& parent) {
    if (!data || action == Qt::IgnoreAction) return false;
    if (row < 0) row = parent.isValid() ? parent.row() : rowCount();
    if (data->hasFormat(kRowsMime)) {
        std::set<std::int32_t> rows;
        QDataStream in(data->data(kRowsMime));
        while (!in.atEnd()) {
            int r = -1;
            in >> r;
            if (in.status() != QDataStream::Ok) break;
            if (r >= 0 && r < rowCount()) rows.insert(r);
        }
        if (rows.empty()) return false;
        moveRows(rows, row);
        // The move is done: the view must not remove the dragged rows.
        return false;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(QFileInfo(url.toLocalFile()).absoluteFilePath().toStdString());
    if (paths.empty()) return false;
    list_->importImagesFromArray(paths);
    return true;
}

void ImageListModel::moveRows(const std::set<std::int32_t>& rows, int toRow) {
    beginResetModel();
    list_->moveItemsAtIndexes(rows, toRow);
    endResetModel();
}

std::set<std::int32_t> ImageListSelection::selectionIndexes() const {
    std::set<std::int32_t> rows;
    if (!selection_) return rows;
    for (const QModelIndex& i : selection_->selectedRows()) rows.insert(i.row());
    return rows;
}

void ImageListSelection::reloadData() {
    if (model_) model_->reload();
}

}  // namespace bv::app
