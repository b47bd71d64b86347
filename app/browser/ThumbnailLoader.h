// Loads the browser's thumbnails on a small pool of threads of its own and
// keeps them in a cache bounded in bytes, whatever the length of the list.
//
// The view says what it wants (setWanted: the rows on screen first, then
// those near them); everything queued that is no longer wanted is dropped, so
// a fast scroll leaves no backlog behind it. A file the source cannot read is
// marked broken once and never asked again. While an export runs anywhere in
// the process (exportStarted/exportStopped) the pool steps aside for it: only
// one thread goes on, at the lowest priority.
//
// Thread contract: the loader is made, used and destroyed on the GUI thread;
// thumbnailReady is emitted there. Only the source runs on the workers. The
// destructor drops the queue and waits for the thumbnails being made, so no
// result reaches a loader that is gone. exportStarted/exportStopped come from
// any thread.
#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/browser/ThumbnailSource.h"

namespace bv::app {

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    struct Options {
        // 0: half the cores, at most four. A screenful is a dozen or two
        // thumbnails; more threads hardly bring it sooner, and each one
        // decoding a large photograph holds tens of MB.
        int threads = 0;
        // What the cached pixels may take: several screens at the largest zoom.
        std::int64_t cacheBytes = 32ll << 20;
    };

    explicit ThumbnailLoader(ThumbnailSource source, QObject* parent = nullptr);
    ThumbnailLoader(ThumbnailSource source, Options options, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The size a thumbnail is made and cached at for a cell showing `side`
    // pixels: the shared cache's steps (128, 256, 512, 1024), so a zoom within
    // one step needs nothing new.
    static int sizeStepFor(int side);

    // Replaces the queue by the wanted files, in the order given, leaving out
    // those cached, broken or being made now.
    void setWanted(const std::vector<std::string>& paths, int side);

    // The cached thumbnail (null when there is none yet).
    QImage thumbnail(const std::string& path, int side) const;
    bool isBroken(const std::string& path) const { return broken_.count(path) != 0; }

    // For tests and the benchmark.
    int queued() const;
    int inFlight() const;
    // Asked for and not yet delivered: queued, being made, or on its way.
    int pending() const { return static_cast<int>(pending_.size()); }
    std::int64_t requestsDropped() const { return dropped_; }
    std::int64_t cachedBytes() const { return cache_.totalCost(); }
    std::int64_t cacheLimit() const { return cache_.maxCost(); }
    int threads() const;

    // Counts the export runs going in the process.
    static void exportStarted();
    static void exportStopped();
    static bool exportRunning();

Q_SIGNALS:
    // A thumbnail arrived, or the file turned out broken.
    void thumbnailReady(const QString& path);

private:
    struct Shared;
    static void wakePools();
    void deliver(const std::string& key, const std::string& path, LoadedThumbnail loaded);

    std::shared_ptr<Shared> shared_;
    QCache<QString, QImage> cache_;
    std::set<std::string> pending_;  // keys queued or being made
    std::set<std::string> broken_;   // paths
    std::int64_t dropped_ = 0;
};

}  // namespace bv::app
