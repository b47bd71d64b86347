// The ordered list of images of one document (in the droplet: of one batch of
// dropped files) and its importer: single files, and folders walked to any
// depth. Hidden files and files whose extension is not an image type are left
// out. The list serves the image browser, removes and reorders images, and
// announces every change so that the window's controls and the browser follow.
//
// Change notices (Observable, on this object): "exportEnabled" and "images"
// for the list itself, and "exportIsEnabled", "imagesManager" and
// "imagesManager.images" on the owner's behalf.
//
// Thread contract: imports, the user's removals and moves run on the main
// thread. The export worker reads the list and may call removeImagesAtIndexes
// from its own thread, so a mutex guards the array and images() hands out a
// copy. Notices and the owner's calls are made without the lock held, on the
// thread that made the change; the owner's matrix()->reloadData() must carry
// the reload out on its UI thread and return once it is done.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/images/BVImage.h"
#include "core/owner/HKOwner.h"
#include "core/owner/SettingsContext.h"
#include "core/prefs/Preferences.h"
#include "core/util/Observable.h"

namespace bv {

class HKImagesManager : public Observable, public std::enable_shared_from_this<HKImagesManager> {
public:
    using ImageList = std::vector<std::shared_ptr<BVImage>>;

    // init: an empty list without owner.
    HKImagesManager();
    // initWithDelegation: the owner (not owned, may be null), the program's
    // flavour, and the preferences that hold "chimeImport".
    explicit HKImagesManager(HKOwner* delegation, Flavour flavour = Flavour::Application,
                             std::shared_ptr<Preferences> prefs = nullptr);

    HKOwner* delegation() const { return owner_; }
    Flavour flavour() const { return flavour_; }

    // A snapshot of the list.
    ImageList images() const;
    void setImages(ImageList images);
    std::int32_t numberOfImages() const;
    // Null when the index is negative or not below the count.
    std::shared_ptr<BVImage> imageAtIndex(std::int32_t index) const;
    // Does nothing out of range. No notices.
    void removeImageAtIndex(std::int32_t index);
    // Inserts the images at index, index+1, ... keeping their order; an index
    // beyond the end appends. No notices.
    void insertObjectsFromArray(const ImageList& images, std::int32_t index);

    // The notices around a change of the list; didChange also has the
    // browser reload (not in the droplet).
    void willChange();
    void didChange();

    // The open panel (files and folders, several at once); on OK the import
    // is scheduled on the main loop 10 ms later, once the panel is gone.
    void addImages();
    void importPanelDidEnd(const std::optional<std::vector<std::string>>& paths);

    // Both import at once on the calling thread (the main thread).
    void importImagesFromArray(const std::vector<std::string>& paths);
    void doImportImagesFromArray(const std::vector<std::string>& paths);

    // Filters and appends one image (relPath still with its extension).
    // Announces nothing: callers wrap it in willChange/didChange. True when
    // the image was added.
    bool addImageWithPath(const std::string& path, const std::string& relPath);

    // Linux has no aliases: the path itself.
    static std::string resolveRealPath(const std::string& path);

    // Removes every image whose index is in the set; others are ignored.
    void removeImagesAtIndexes(const std::set<std::int32_t>& indexes);
    // Moves the images at the indexes (list order kept) just before the image
    // that was at toIndex, or before the first image after it that was not
    // moved, or to the end. No notices; answers true.
    bool moveItemsAtIndexes(const std::set<std::int32_t>& indexes, std::int32_t toIndex);

    // The image browser's data source.
    std::int32_t numberOfItemsInImageBrowser(HKSelection* browser) const { return numberOfImages(); }
    std::shared_ptr<BVImage> imageBrowser(HKSelection* browser, std::int32_t itemAtIndex) const {
        return imageAtIndex(itemAtIndex);
    }
    void imageBrowser(HKSelection* browser, const std::set<std::int32_t>& removeItemsAtIndexes) {
        removeImagesAtIndexes(removeItemsAtIndexes);
    }
    bool imageBrowser(HKSelection* browser, const std::set<std::int32_t>& moveItemsAtIndexes,
                      std::int32_t toIndex) {
        return this->moveItemsAtIndexes(moveItemsAtIndexes, toIndex);
    }

private:
    bool isDroplet() const { return flavour_ == Flavour::Droplet; }
    void setBusy(bool busy);

    HKOwner* owner_ = nullptr;
    Flavour flavour_ = Flavour::Application;
    std::shared_ptr<Preferences> prefs_;

    mutable std::mutex mutex_;
    ImageList images_;
};

}  // namespace bv
