// The image list of a document as a Qt list model: one row per image, showing
// its name. Whatever view shows it leaves drags and drops to it:
//
// - rows dragged within the same model are moved by the list's own rule;
// - picture data dragged in from another program (image/tiff, then image/png,
//   then an image Qt decoded) is kept as "DraggedImage N.tiff" in the user's
//   private BVTemp folder and added; it wins over file names offered with it;
// - local files and folders (text/uri-list) are imported, folders walked as
//   the list's import walks them; other URLs are ignored.
//
// A picture that cannot be kept is said in an alert on the document, and
// nothing is added; data that is no picture refuses the drop. The model
// follows every change the list announces; a move, which the list does not
// announce, resets it here.
//
// ImageListSelection answers the core's selection questions from a view.
//
// Thread contract: the UI thread only (the list's owner's thread).
#pragma once

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <set>

#include "core/images/HKImagesManager.h"
#include "core/owner/DataSourceProtocol.h"

namespace bv::app {

namespace droptext {
inline constexpr const char* kNotKept = "The dragged picture could not be added.";
inline constexpr const char* kOK = "OK";
}  // namespace droptext

class ImageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ImageListModel(std::shared_ptr<HKImagesManager> list, QObject* parent = nullptr);
    ~ImageListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Moves the rows to just before `toRow` (the list's own rule), then shows it.
    void moveRows(const std::set<std::int32_t>& rows, int toRow);
    void reload();

private:
    // The rows of a drag that started in this model; empty for any other.
    std::set<std::int32_t> ownRows(const QMimeData& data) const;
    bool addDraggedPicture(const QMimeData& data);
    void tellNotKept(const std::string& why);

    std::shared_ptr<HKImagesManager> list_;
    int observer_ = 0;
    // Tells this model's row drags from those of other windows.
    std::uint64_t serial_ = 0;
};

class ImageListSelection final : public HKSelection {
public:
    ImageListSelection(QItemSelectionModel* selection, ImageListModel* model)
        : selection_(selection), model_(model) {}
    std::set<std::int32_t> selectionIndexes() const override;
    void reloadData() override;

private:
    QPointer<QItemSelectionModel> selection_;
    QPointer<ImageListModel> model_;
};

}  // namespace bv::app
