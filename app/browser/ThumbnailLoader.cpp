/*
 * Moves thumbnail work off the GUI thread and brings the results back. setWanted fills a queue, a
 * worker takes a job and runs the source, and a queued call hands the result to deliver, which
 * caches it or marks the file broken, then signals. The queue is shared under the pool's mutex;
 * cache_, pending_ and broken_ belong to the GUI thread. A process-wide export count decides which
 * kind of worker may take jobs.
 */
#include "app/browser/ThumbnailLoader.h"

#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/util/Log.h"

namespace bv::app {
namespace {

std::string keyOf(const std::string& path, int step) { return path + '\x1f' + std::to_string(step); }

// The pools of every loader, woken when an export starts or stops.
std::mutex gPoolsMutex;
// Weak, so that the list keeps no destroyed loader's pool alive. wakePools casts the void pointers
// back, so nothing but a Shared may be added.
std::vector<std::weak_ptr<void>> gPools;
std::atomic<int> gExports{0};

}  // namespace

struct ThumbnailLoader::Shared {
    struct Job {
        std::string key;
        std::string path;
        int side = 0;
    };

    ThumbnailSource source;
    ThumbnailLoader* owner = nullptr;  // GUI thread object; outlives the workers

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue;
    int inFlight = 0;
    bool stopping = false;
    std::vector<std::thread> workers;

    // A normal worker takes jobs only while no export runs; the low one only
    // while one does, so the export gets every core but one idle-priority
    // thread.
    bool mayTake(bool low) const { return (gExports.load() > 0) == low; }

    void work(bool low) {
        if (low) {
            // Linux gives each thread its own nice value.
            setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
        }
        std::unique_lock lock(mutex);
        for (;;) {
            // stopping is tested first, so a worker barred by the export state still leaves at
            // shutdown.
            changed.wait(lock, [&] { return stopping || (!queue.empty() && mayTake(low)); });
            if (stopping) return;
            Job job = std::move(queue.front());
            queue.pop_front();
            ++inFlight;
            // Holding the mutex while the source runs would block setWanted on the GUI thread and
            // the other workers.
            lock.unlock();
            LoadedThumbnail loaded = source(job.path, job.side);
            // The destructor joins this thread before the owner goes, so posting is valid; Qt
            // discards calls still undelivered when the object is destroyed.
            QMetaObject::invokeMethod(
                owner,
                [o = owner, key = std::move(job.key), path = std::move(job.path),
                 loaded = std::move(loaded)]() mutable { o->deliver(key, path, std::move(loaded)); },
                Qt::QueuedConnection);
            lock.lock();
            --inFlight;
        }
    }

    void wake() {
        // gExports changes outside this mutex. Without the lock, the notification could fall
        // between a worker's test and its sleep and be lost.
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

ThumbnailLoader::ThumbnailLoader(ThumbnailSource source, QObject* parent)
    : ThumbnailLoader(std::move(source), Options{}, parent) {}

ThumbnailLoader::ThumbnailLoader(ThumbnailSource source, Options options, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    cache_.setMaxCost(std::max<std::int64_t>(options.cacheBytes, 1));
    shared_->source = std::move(source);
    shared_->owner = this;
    // By default 2 cores give 1 thread and 16 give 4. The low worker comes on top, so threads()
    // returns one more.
    const int threads =
        options.threads > 0 ? options.threads : std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    for (int i = 0; i < threads; ++i) shared_->workers.emplace_back([s = shared_.get()] { s->work(false); });
    shared_->workers.emplace_back([s = shared_.get()] { s->work(true); });
    std::lock_guard lock(gPoolsMutex);
    std::erase_if(gPools, [](const std::weak_ptr<void>& p) { return p.expired(); });
    gPools.push_back(shared_);
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->queue.clear();
    }
    shared_->changed.notify_all();
    // Joined without holding the mutex, which a worker needs again after its source returns.
    for (auto& t : shared_->workers) t.join();
}

int ThumbnailLoader::sizeStepFor(int side) {
    for (int step : {128, 256, 512})
        if (side <= step) return step;
    return 1024;
}

void ThumbnailLoader::setWanted(const std::vector<std::string>& paths, int side) {
    const int step = sizeStepFor(side);
    std::unordered_set<std::string> seen;
    std::deque<Shared::Job> next;
    std::lock_guard lock(shared_->mutex);
    for (const auto& path : paths) {
        std::string key = keyOf(path, step);
        if (!seen.insert(key).second || broken_.count(path) || cache_.contains(QString::fromStdString(key)))
            continue;
        next.push_back({std::move(key), path, step});
    }
    // What was queued and is still wanted keeps its place in `next`; the rest
    // is dropped. Jobs taken by a worker are no longer in the queue.
    std::unordered_set<std::string> queuedBefore;
    // pending_ also holds jobs being made or awaiting delivery; this set tells the queued ones
    // apart. With A being made and B queued, wanting A and C drops B, skips A and queues C.
    for (const auto& job : shared_->queue) queuedBefore.insert(job.key);
    for (const auto& key : queuedBefore)
        if (!seen.count(key)) {
            pending_.erase(key);
            ++dropped_;
        }
    std::erase_if(next, [&](const Shared::Job& job) {
        // Being made now: not again.
        return pending_.count(job.key) && !queuedBefore.count(job.key);
    });
    for (const auto& job : next) pending_.insert(job.key);
    shared_->queue = std::move(next);
    shared_->changed.notify_all();
}

QImage ThumbnailLoader::thumbnail(const std::string& path, int side) const {
    // The returned copy shares its pixels and stays valid even if the cache later evicts the
    // entry.
    const QImage* image = cache_.object(QString::fromStdString(keyOf(path, sizeStepFor(side))));
    return image ? *image : QImage();
}

void ThumbnailLoader::deliver(const std::string& key, const std::string& path, LoadedThumbnail loaded) {
    pending_.erase(key);
    if (loaded.image.isNull()) {
        if (broken_.insert(path).second)
            logLine(loaded.error.empty() ? "Couldn't make a thumbnail of " + path
                                         : "Couldn't make a thumbnail: " + loaded.error);
    } else {
        // The cost is in bytes: 256 by 256 at 4 bytes a pixel is 262144, so the default limit
        // holds 128 such thumbnails before older ones are evicted.
        const auto cost = static_cast<std::int64_t>(loaded.image.sizeInBytes());
        cache_.insert(QString::fromStdString(key), new QImage(std::move(loaded.image)),
                      std::max<std::int64_t>(cost, 1));
    }
    Q_EMIT thumbnailReady(QString::fromStdString(path));
}

int ThumbnailLoader::queued() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->queue.size());
}

int ThumbnailLoader::inFlight() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inFlight;
}

int ThumbnailLoader::threads() const { return static_cast<int>(shared_->workers.size()); }

void ThumbnailLoader::wakePools() {
    std::lock_guard lock(gPoolsMutex);
    // The temporary strong reference keeps the pool alive during the wake, even if its loader is
    // destroyed meanwhile on the GUI thread.
    for (auto& weak : gPools)
        if (auto pool = weak.lock()) static_cast<Shared*>(pool.get())->wake();
}

void ThumbnailLoader::exportStarted() {
    gExports.fetch_add(1);
    wakePools();
}

void ThumbnailLoader::exportStopped() {
    int n = gExports.load();
    // The count stops at 0, so a surplus stop changes nothing. At -1, the next start would reach
    // just 0 and not count as running.
    while (n > 0 && !gExports.compare_exchange_weak(n, n - 1)) {
    }
    wakePools();
}

bool ThumbnailLoader::exportRunning() { return gExports.load() > 0; }

}  // namespace bv::app
