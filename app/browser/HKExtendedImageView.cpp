/*
 * Shows an image list as a grid of thumbnails and tells a loader which files to decode, nearest to
 * the screen first. Layout, scrolling, resizing and model changes all go through scheduleWanted(),
 * whose zero-interval timer turns a burst into one updateWanted() call; that call finds the rows
 * on screen and passes their paths on. Zoom and look come from the preferences, may change on any
 * thread, and are applied on the view's own thread to the delegate, which determines the cell
 * size. Rows of the model and indexes of the image list must therefore mean the same image.
 */
#include "app/browser/HKExtendedImageView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/PreferencesWindow.h"
#include "app/browser/ThumbnailLoader.h"
#include "core/text/Color.h"

namespace bv::app {
namespace {

// The order matters: loadGrafics() pairs entry i here with entry i of its local bits array.
constexpr std::array<const char*, 4> kStyleKeys = {"matrixShadowed", "matrixOutlined", "matrixTitled",
                                                   "matrixSubtitled"};
// Paired by index with the colour pointers in loadGrafics(), so a new key needs a pointer at the
// same position there.
constexpr std::array<const char*, 6> kColorKeys = {"matrixBgColor",         "matrixSelectionColor",
                                                   "matrixOutlineColor",    "titleColor",
                                                   "highlightedTitleColor", "subtitleColor"};
constexpr int kMinSide = 32;
constexpr int kMaxSide = 320;

// Reads constants only, so the preference observer can call it on whichever thread changed the
// key.
bool isLookKey(const std::string& key) {
    for (const char* k : kStyleKeys)
        if (key == k) return true;
    for (const char* k : kColorKeys)
        if (key == k) return true;
    return false;
}

}  // namespace

HKExtendedImageView::HKExtendedImageView(std::shared_ptr<HKImagesManager> list,
                                         std::shared_ptr<Preferences> prefs, ThumbnailLoader* loader,
                                         QWidget* parent)
    : QListView(parent), list_(std::move(list)), prefs_(std::move(prefs)), loader_(loader) {
    delegate_ = new HKImageBrowserDelegate(this);
    setItemDelegate(delegate_);
    setViewMode(QListView::IconMode);
    // Static: a drag inside goes to the model as a reorder, not a free move.
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // The base view may then measure one item and use that size for the rest, which holds because
    // cells differ only with zoom, style and font, not with the image.
    setUniformItemSizes(true);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // After setMovement, which turns both off for a static view.
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // A drag that starts in this view stays a move, and so a reorder, because asCopy() leaves the
    // view's own drags alone.
    setDefaultDropAction(Qt::MoveAction);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(tr("Image list"));

    wantedTimer_.setSingleShot(true);
    wantedTimer_.setInterval(0);
    connect(&wantedTimer_, &QTimer::timeout, this, &HKExtendedImageView::updateWanted);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &HKExtendedImageView::scheduleWanted);
    connect(loader_, &ThumbnailLoader::thumbnailReady, this, [this](const QString&) {
        // Several arrive at once; one repaint of the screen covers them.
        viewport()->update();
    });

    if (prefs_) {
        // Written straight to the member, so construction emits no zoomChanged(); the value takes
        // effect below through thumbnailSideForZoom(), which also limits it to the valid range.
        if (prefs_->contains("zoom")) zoom_ = prefs_->floatForKey("zoom");
        // The destructor removes the observer before anything else goes, and
        // the removal waits for a call under way: `this` is alive in here.
        prefsObserver_ = prefs_->addObserver([this](const std::string& key) {
            if (key != "zoom" && !isLookKey(key)) return;
            if (QThread::currentThread() == thread()) return preferenceChanged(key);
            // Posted to this object: dropped by Qt if it has gone meanwhile.
            QMetaObject::invokeMethod(
                this, [this, key] { preferenceChanged(key); }, Qt::QueuedConnection);
        });
    }
    // The side must be set before relayout(), which takes the grid size from the delegate's cell
    // size.
    delegate_->setThumbnailSide(thumbnailSideForZoom(zoom_));
    loadGrafics();
    relayout();
}

HKExtendedImageView::~HKExtendedImageView() {
    if (prefs_) prefs_->removeObserver(prefsObserver_);
}

void HKExtendedImageView::setModel(QAbstractItemModel* model) {
    if (this->model()) this->model()->disconnect(this);
    QListView::setModel(model);
    if (!model) return;
    // These changes can put other images on screen without any scrolling, so the wanted list has
    // to be rebuilt for them too.
    connect(model, &QAbstractItemModel::modelReset, this, &HKExtendedImageView::scheduleWanted);
    connect(model, &QAbstractItemModel::layoutChanged, this, &HKExtendedImageView::scheduleWanted);
    connect(model, &QAbstractItemModel::rowsInserted, this, &HKExtendedImageView::scheduleWanted);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &HKExtendedImageView::scheduleWanted);
    scheduleWanted();
}

void HKExtendedImageView::preferenceChanged(const std::string& key) {
    if (key == "zoom") {
        // setZoom() returns early for an equal value, so a listener that stores the zoom it was
        // told about does not start a loop.
        if (prefs_) setZoom(prefs_->floatForKey("zoom"));
        return;
    }
    loadGrafics();
}

void HKExtendedImageView::loadGrafics() {
    // Starts from the current look, so a colour whose key is absent or cannot be read keeps what
    // it had; the style bits are rebuilt from zero whenever there are preferences.
    BrowserLook look = delegate_->look();
    if (prefs_) {
        int mask = 0;
        const int bits[] = {BrowserLook::Shadowed, BrowserLook::Outlined, BrowserLook::Titled,
                            BrowserLook::Subtitled};
        for (std::size_t i = 0; i < kStyleKeys.size(); ++i)
            if (prefs_->boolForKey(kStyleKeys[i])) mask |= bits[i];
        look.cellStyle = mask;
        QColor* colours[] = {&look.background, &look.selection,        &look.outline,
                             &look.title,      &look.highlightedTitle, &look.subtitle};
        for (std::size_t i = 0; i < kColorKeys.size(); ++i) {
            const auto value = prefs_->objectForKey(kColorKeys[i]);
            // Only a key that holds data changes its colour.
            if (!value || !value->isData()) continue;
            auto colour = unarchiveColor(value->data());
            if (colour.ok()) *colours[i] = toQColor(colour.value());
        }
    }
    // Compared before setLook() replaces the old style. Style bits can alter the cell size and
    // need a new layout, while a colour change only needs a repaint.
    const bool sizeChanged = look.cellStyle != delegate_->look().cellStyle;
    delegate_->setLook(look);
    QPalette p = palette();
    p.setColor(QPalette::Base, look.background);
    p.setColor(QPalette::Window, look.background);
    setPalette(p);
    viewport()->setAutoFillBackground(true);
    if (sizeChanged) relayout();
    viewport()->update();
}

int HKExtendedImageView::thumbnailSideForZoom(float zoom) {
    // Maps 0 to 32 pixels and 1 to 320: a zoom of 0.5 gives 32 + 0.5 * 288 = 176. A value that is
    // not finite counts as 0.39, which gives 144.32, rounded to 144.
    const double z = std::isfinite(zoom) ? std::clamp(static_cast<double>(zoom), 0.0, 1.0) : 0.39;
    return static_cast<int>(std::lround(kMinSide + z * (kMaxSide - kMinSide)));
}

void HKExtendedImageView::setZoom(float zoom) {
    if (!std::isfinite(zoom)) return;
    zoom = std::clamp(zoom, 0.0f, 1.0f);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    const int side = thumbnailSideForZoom(zoom);
    // Close zooms can round to the same side: 0.5 and 0.501 both give 176. The layout is then left
    // alone, but the new zoom is still stored and announced.
    if (side != delegate_->thumbnailSide()) {
        delegate_->setThumbnailSide(side);
        relayout();
    }
    Q_EMIT zoomChanged(zoom);
}

void HKExtendedImageView::relayout() {
    const QSize cell = delegate_->cellSize(font());
    setGridSize(cell);
    // The delegate's size hint changed for every item at once.
    scheduleDelayedItemsLayout();
    scheduleWanted();
}

std::shared_ptr<BVImage> HKExtendedImageView::imageAt(int row) const { return list_->imageAtIndex(row); }

// Returns the lowest and highest row found on screen, or -1 for both when there is none. It probes
// points with indexAt(), so the result is only as current as the last layout.
std::pair<int, int> HKExtendedImageView::visibleRows() const {
    if (!model() || model()->rowCount() == 0) return {-1, -1};
    const QSize cell = gridSize().isValid() ? gridSize() : delegate_->cellSize(font());
    const QRect area = viewport()->rect();
    const int stepX = std::max(1, cell.width() / 2);
    const int stepY = std::max(1, cell.height() / 2);
    int first = -1;
    int last = -1;
    // Sampled at half a cell: every cell on screen is hit at least once.
    for (int y = area.top(); y <= area.bottom() + stepY; y += stepY)
        for (int x = area.left(); x <= area.right() + stepX; x += stepX) {
            // The loops run one step past the edge and the point is clamped back, so the last
            // pixel is probed as well. With a width of 230 and a step of 50, x goes 0, 50, 100,
            // 150, 200 and then 229, which catches a narrow strip of a cell at the right.
            const QModelIndex i = indexAt(QPoint(std::min(x, area.right()), std::min(y, area.bottom())));
            if (!i.isValid()) continue;
            if (first < 0 || i.row() < first) first = i.row();
            if (i.row() > last) last = i.row();
        }
    return {first, last};
}

bool HKExtendedImageView::screenfulLoaded() const {
    const auto [first, last] = visibleRows();
    if (first < 0) return true;
    // The same device-pixel side that updateWanted() requests; the two must agree for the lookup
    // to ask about the size being loaded.
    const int side = static_cast<int>(thumbnailSide() * devicePixelRatioF());
    for (int row = first; row <= last; ++row) {
        const auto image = imageAt(row);
        if (!image) continue;
        // A broken file counts as finished, since waiting for its thumbnail would keep the answer
        // false for good.
        if (loader_->thumbnail(image->path(), side).isNull() && !loader_->isBroken(image->path()))
            return false;
    }
    return true;
}

void HKExtendedImageView::scheduleWanted() {
    // A running timer is not restarted, so steady scrolling cannot keep postponing the update.
    if (!wantedTimer_.isActive()) wantedTimer_.start();
}

void HKExtendedImageView::updateWanted() {
    // Stopped before the layout runs, so that a request the layout itself raises stays pending for
    // another pass.
    wantedTimer_.stop();
    // Laid out first, so that the rows on screen are the ones asked for.
    executeDelayedItemsLayout();
    std::vector<std::string> paths;
    const auto [first, last] = visibleRows();
    if (first >= 0) {
        const int rows = model()->rowCount();
        const int screen = last - first + 1;
        auto add = [&](int row) {
            if (auto image = imageAt(row)) paths.push_back(image->path());
        };
        // Order is priority: the screen, then up to one screenful below, then one above from the
        // nearest row outwards. With rows 10 to 19 visible out of 25, it adds 10 to 19, then 20 to
        // 24, then 9 down to 0.
        for (int r = first; r <= last; ++r) add(r);
        for (int r = last + 1; r <= std::min(rows - 1, last + screen); ++r) add(r);
        for (int r = first - 1; r >= std::max(0, first - screen); --r) add(r);
    }
    // Also called with an empty list when nothing is visible, which replaces the earlier request.
    loader_->setWanted(paths, static_cast<int>(thumbnailSide() * devicePixelRatioF()));
}

void HKExtendedImageView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    scheduleWanted();
}

void HKExtendedImageView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    scheduleWanted();
}

namespace {

// Drops from elsewhere are taken as copies when the source allows it.
void asCopy(QDropEvent* event, const QObject* view) {
    // If the source offers no copy, the action stays as it was.
    if (event->source() != view && (event->possibleActions() & Qt::CopyAction))
        event->setDropAction(Qt::CopyAction);
}

}  // namespace

void HKExtendedImageView::dragEnterEvent(QDragEnterEvent* event) {
    // The base class goes first because it decides whether the drag is accepted and sets an
    // action, which asCopy() then replaces.
    QListView::dragEnterEvent(event);
    if (event->isAccepted()) asCopy(event, this);
}

void HKExtendedImageView::dragMoveEvent(QDragMoveEvent* event) {
    QListView::dragMoveEvent(event);
    if (event->isAccepted()) asCopy(event, this);
}

void HKExtendedImageView::dropEvent(QDropEvent* event) {
    // Set before the base handles the drop, so the model is given a copy; the action left at the
    // end is what the source hears, and a source told of a move may delete its original.
    asCopy(event, this);
    QListView::dropEvent(event);
    // The base accepts what was proposed, which may be a move again.
    if (event->isAccepted()) asCopy(event, this);
}

}  // namespace bv::app
