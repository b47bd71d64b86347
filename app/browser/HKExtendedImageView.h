// The document's thumbnail browser: a list view in icon mode over the
// document's image list model, one uniform cell per image drawn by
// HKImageBrowserDelegate. Its look (the cell style and six colours) follows
// the preferences and changes the moment one of them does, in every open
// browser; a colour key without data leaves that colour as it is. The
// thumbnail size follows "zoom". Drags and drops are the model's: files
// dropped from elsewhere are imported, rows dragged inside are reordered.
//
// Thumbnails are asked of the loader only for the cells on screen and a
// screenful either side of them, again after every scroll, resize, zoom or
// change of the list.
//
// Thread contract: GUI thread only. A preference may change on any thread;
// the view hears of it there and restyles itself through a queued call (at
// once when the change is made on the GUI thread). The destructor stops
// observing first; the domain's removal waits for a call under way.
#pragma once

#include <QListView>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/browser/HKImageBrowserDelegate.h"
#include "core/images/HKImagesManager.h"
#include "core/prefs/Preferences.h"

namespace bv::app {

class ThumbnailLoader;

class HKExtendedImageView : public QListView {
    Q_OBJECT
public:
    // The loader is not owned; it must outlive the view.
    HKExtendedImageView(std::shared_ptr<HKImagesManager> list, std::shared_ptr<Preferences> prefs,
                        ThumbnailLoader* loader, QWidget* parent = nullptr);
    ~HKExtendedImageView() override;

    void setModel(QAbstractItemModel* model) override;

    // Applies the cell style and the colours held in the preferences.
    void loadGrafics();
    const BrowserLook& look() const { return delegate_->look(); }
    int cellStyleMask() const { return delegate_->look().cellStyle; }

    // "zoom", 0 to 1, and the thumbnail side it gives.
    static int thumbnailSideForZoom(float zoom);
    float zoom() const { return zoom_; }
    void setZoom(float zoom);
    int thumbnailSide() const { return delegate_->thumbnailSide(); }

    std::shared_ptr<BVImage> imageAt(int row) const;
    ThumbnailLoader* loader() const { return loader_; }
    HKImageBrowserDelegate* browserDelegate() const { return delegate_; }

    // The first and last row with a cell on screen; (-1, -1) when none.
    std::pair<int, int> visibleRows() const;
    // Every cell on screen shows its thumbnail or its broken sign.
    bool screenfulLoaded() const;
    // Asks the loader now instead of at the next turn of the event loop.
    void updateWanted();

Q_SIGNALS:
    void zoomChanged(float zoom);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    // A drag from another program is a copy, whatever its modifiers propose:
    // a source told "moved" may delete what it dragged. Drags within the
    // browser reorder.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void scheduleWanted();
    void relayout();
    void preferenceChanged(const std::string& key);

    std::shared_ptr<HKImagesManager> list_;
    std::shared_ptr<Preferences> prefs_;
    ThumbnailLoader* loader_;
    HKImageBrowserDelegate* delegate_;
    QTimer wantedTimer_;
    float zoom_ = 0.39f;
    int prefsObserver_ = 0;
};

}  // namespace bv::app
