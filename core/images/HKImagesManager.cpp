/*
 * Keeps a mutex-guarded list of shared image records, and fills, trims and reorders it. Paths
 * picked in the open panel reach the importer through a task on the owner's main loop; the
 * importer walks folders, lets a name filter decide on each path and appends what passes. Imports
 * and removals by index set send paired notices around the change, while the other edits leave
 * notices to their caller. The methods that touch the list take the lock themselves and it is not
 * recursive, so notices and browser reloads happen outside it.
 */
#include "core/images/HKImagesManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/images/ImageFileTypes.h"
#include "core/images/TNFileManagerExtensions.h"

namespace bv {
namespace {

using FM = TNFileManagerExtensions;

// A link to a folder counts as one because stat follows it. When stat fails, the path is handled
// as a single file.
bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

HKImagesManager::HKImagesManager() = default;

HKImagesManager::HKImagesManager(HKOwner* delegation, Flavour flavour, std::shared_ptr<Preferences> prefs)
    : owner_(delegation), flavour_(flavour), prefs_(std::move(prefs)) {}

// The records in the copy are still shared with the list, so a change to one shows in both.
HKImagesManager::ImageList HKImagesManager::images() const {
    std::lock_guard lock(mutex_);
    return images_;
}

void HKImagesManager::setImages(ImageList images) {
    std::lock_guard lock(mutex_);
    images_ = std::move(images);
}

std::int32_t HKImagesManager::numberOfImages() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(images_.size());
}

std::shared_ptr<BVImage> HKImagesManager::imageAtIndex(std::int32_t index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) return nullptr;
    return images_[static_cast<std::size_t>(index)];
}

void HKImagesManager::removeImageAtIndex(std::int32_t index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) return;
    images_.erase(images_.begin() + index);
}

void HKImagesManager::insertObjectsFromArray(const ImageList& images, std::int32_t index) {
    std::lock_guard lock(mutex_);
    // The platform raises on an index past the end; clamping keeps the images.
    std::size_t at = index < 0 ? 0 : std::min(static_cast<std::size_t>(index), images_.size());
    images_.insert(images_.begin() + static_cast<std::ptrdiff_t>(at), images.begin(), images.end());
}

void HKImagesManager::willChange() {
    willChangeValueForKey("exportEnabled");
    willChangeValueForKey("images");
    willChangeValueForKey("imagesManager");
    willChangeValueForKey("imagesManager.images");
}

// Ends what willChange began, key for key. Call it without mutex_ held: a browser that fetches its
// items during the reload takes that lock through imageAtIndex.
void HKImagesManager::didChange() {
    didChangeValueForKey("exportEnabled");
    didChangeValueForKey("images");
    didChangeValueForKey("imagesManager");
    didChangeValueForKey("imagesManager.images");
    if (isDroplet() || !owner_) return;
    if (HKSelection* matrix = owner_->matrix()) matrix->reloadData();
}

void HKImagesManager::addImages() {
    if (!owner_) return;
    PanelRequest panel;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = true;
    panel.sheet = true;
    importPanelDidEnd(owner_->dialogs().runOpenPanel(panel));
}

void HKImagesManager::importPanelDidEnd(const std::optional<std::vector<std::string>>& paths) {
    if (!paths || !owner_) return;
    // The task may run after the list is gone (its window closed meanwhile):
    // hold it weakly when it is shared, as every owner keeps it.
    std::weak_ptr<HKImagesManager> weak = weak_from_this();
    // The weak pointer is empty when no shared_ptr holds this object. The raw pointer serves in
    // that case, so such an object must live until the task has run.
    HKImagesManager* self = weak.expired() ? this : nullptr;
    owner_->mainLoop().post(std::chrono::milliseconds(10), [weak, self, chosen = *paths] {
        if (self) {
            self->importImagesFromArray(chosen);
        } else if (auto strong = weak.lock()) {
            strong->importImagesFromArray(chosen);
        }
    });
}

void HKImagesManager::importImagesFromArray(const std::vector<std::string>& paths) {
    doImportImagesFromArray(paths);
}

void HKImagesManager::setBusy(bool busy) {
    willChangeValueForKey("exportIsEnabled");
    if (owner_ && !isDroplet()) owner_->setStatusIsBusy(busy);
    didChangeValueForKey("exportIsEnabled");
}

void HKImagesManager::doImportImagesFromArray(const std::vector<std::string>& paths) {
    // Busy encloses the notices, so it is still set while didChange reloads the browser. The lock
    // is taken per appended image, not for the whole import, which lets other threads read or
    // remove in between.
    setBusy(true);
    willChange();
    int added = 0;
    for (const std::string& given : paths) {
        const std::string path = isDroplet() ? given : resolveRealPath(given);
        if (isFolder(path)) {
            const std::string folderName = FM::lastPathComponent(path);
            for (const std::string& entry : FM::subpathsAtPath(path)) {
                if (addImageWithPath(FM::stringByAppendingPathComponent(path, entry),
                                     folderName + "/" + entry)) {
                    ++added;
                }
            }
        } else if (addImageWithPath(path, FM::lastPathComponent(path))) {
            ++added;
        }
    }
    didChange();
    setBusy(false);

    // Counted as added rather than as the change of the count, so that a
    // removal by a finishing export meanwhile cannot skew it.
    if (isDroplet() || !owner_ || !prefs_ || !prefs_->boolForKey("chimeImport")) return;
    HKNotifier* notifier = owner_->notifier();
    if (!notifier) return;
    char description[96];
    std::snprintf(description, sizeof description, "Brevato successfully imported %i images.", added);
    Notification note;
    note.title = "Import done";
    note.description = description;
    note.notificationName = "Import Successful";
    note.priority = 0;
    note.sticky = false;
    note.clickContext = "import";
    notifier->notify(note);
}

bool HKImagesManager::addImageWithPath(const std::string& path, const std::string& relPath) {
    const std::string last = FM::lastPathComponent(path);
    if (last.empty() || last[0] == '.') return false;
    // The decision rests on the name alone, so a damaged file with an image extension still enters
    // the list.
    if (!isImageFileType(FM::pathExtension(path))) return false;
    // A file day1/a.jpg found in the folder Trip arrives as Trip/day1/a.jpg; the record keeps
    // Trip/day1/a as its relative path and a.jpg as its name.
    auto image = std::make_shared<BVImage>(path, FM::stringByDeletingPathExtension(relPath),
                                           FM::lastPathComponent(relPath));
    std::lock_guard lock(mutex_);
    images_.push_back(std::move(image));
    return true;
}

std::string HKImagesManager::resolveRealPath(const std::string& path) { return path; }

void HKImagesManager::removeImagesAtIndexes(const std::set<std::int32_t>& indexes) {
    if (!isDroplet()) willChange();
    willChangeValueForKey("exportIsEnabled");
    willChangeValueForKey("imagesManager");
    willChangeValueForKey("images");
    {
        std::lock_guard lock(mutex_);
        // Going from the end keeps the remaining indexes valid, as an erase shifts only later
        // entries: for {1, 3} of five images, 3 goes first and 1 still means the same image.
        for (std::size_t i = images_.size(); i-- > 0;) {
            if (indexes.count(static_cast<std::int32_t>(i)))
                images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    didChangeValueForKey("images");
    didChangeValueForKey("imagesManager");
    didChangeValueForKey("exportIsEnabled");
    if (!isDroplet()) didChange();
}

bool HKImagesManager::moveItemsAtIndexes(const std::set<std::int32_t>& indexes, std::int32_t toIndex) {
    std::lock_guard lock(mutex_);
    const std::size_t count = images_.size();
    auto taken = [&](std::size_t i) { return indexes.count(static_cast<std::int32_t>(i)) != 0; };

    // The anchor: the image at toIndex, or when that one moves too, the first
    // image after it that stays. The moved images go just before it, that is
    // after every staying image in front of it; without an anchor, at the end.
    std::size_t insertAt = 0;
    bool anchored = false;
    ImageList moving, staying;
    // With A B C D E, indexes {1, 3} and toIndex 3, D itself moves, so E becomes the anchor; A and
    // C stay before it, insertAt is 2 and the result is A C B D E.
    for (std::size_t i = 0; i < count; ++i) {
        if (taken(i)) {
            moving.push_back(images_[i]);
            continue;
        }
        // insertAt counts staying images, not original positions, because the moved ones are never
        // put in that vector. A negative toIndex finds no anchor, which sends the moved images to
        // the end.
        if (!anchored && toIndex >= 0 && i >= static_cast<std::size_t>(toIndex)) {
            anchored = true;
            insertAt = staying.size();
        }
        staying.push_back(images_[i]);
    }
    if (!anchored) insertAt = staying.size();
    staying.insert(staying.begin() + static_cast<std::ptrdiff_t>(insertAt), moving.begin(), moving.end());
    images_ = std::move(staying);
    return true;
}

}  // namespace bv
