/*
 * Keeps a domain's values in memory and saves them to a property list file in the background. A
 * change is stored under mutex_ and counted in generation_, then announced to observers with the
 * lock released. A writer thread, started on demand, waits for a burst to settle and calls
 * writeLocked, which copies the values, drops mutex_ and writes under writeMutex_; flush and
 * synchronize take the same path on the caller's thread. Generation numbers keep an older copy
 * from replacing a newer file. Only persistent domains write, and they are also flushed at normal
 * exit and on destruction.
 */
#include "core/prefs/Preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/archive/PropertyList.h"
#include "core/prefs/UserFolders.h"
#include "core/util/Log.h"

namespace bv {
namespace {

// lstat does not follow links, so a dangling symbolic link counts as present. Any error counts as
// absent.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// "<path>.unreadable-<YYYYmmdd-HHMMSS>", with a counter when that is taken.
std::string asideName(const std::string& path) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = path + ".unreadable-" + stamp;
    std::string name = base;
    // The second file set aside within the same second ends in "-2", the third in "-3".
    for (int n = 2; exists(name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

// A burst of changes is written once it has been quiet this long, and the
// first change of a burst that never ends reaches the file this late at most.
constexpr auto kQuietBeforeWrite = std::chrono::milliseconds(250);
// With a change every 200 ms from time 0, the quiet deadline moves to 250, 450, 650 ms and so on,
// and the write falls due at 2000 ms.
constexpr auto kLatestWrite = std::chrono::seconds(2);

// The one place the file is written, whole and atomically.
Status writeDomainFile(const std::string& path, const plist::Value& values) {
    // The error is not looked at: without the folder the write below fails and returns its own.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return plist::writeFileAtomically(path, plist::writeXml(values));
}

// The persistent domains alive, so that a program that exits normally while
// one is still held (by a static, or never released) loses no change.
class LiveDomains {
public:
    static LiveDomains& instance() {
        // Never destroyed: the exit handler may run after static destructors.
        static LiveDomains* const domains = new LiveDomains;
        return *domains;
    }
    void add(Preferences* prefs) {
        std::lock_guard lock(mutex_);
        // Registered with the first persistent domain; if atexit refuses, the next domain tries
        // again.
        if (!handlerInstalled_) handlerInstalled_ = std::atexit(&flushAll) == 0;
        live_.push_back(prefs);
    }
    // Waits for an exit flush that is under way.
    void remove(Preferences* prefs) {
        std::lock_guard lock(mutex_);
        std::erase(live_, prefs);
    }

private:
    static void flushAll() {
        LiveDomains& domains = instance();
        // Held for the whole loop so that no listed domain can be destroyed during it. The lock
        // order is this mutex first, then the domain's own.
        std::lock_guard lock(domains.mutex_);
        for (Preferences* prefs : domains.live_) prefs->flush();
    }

    std::mutex mutex_;
    std::vector<Preferences*> live_;
    bool handlerInstalled_ = false;
};

}  // namespace

// The given values count as the loaded state, not as a change: nothing is scheduled for writing or
// announced.
Preferences::Preferences(std::string path, Mode mode, plist::Dict values)
    : path_(std::move(path)), mode_(mode), values_(std::move(values)) {
    if (mode_ == Mode::Persistent) LiveDomains::instance().add(this);
}

// The order matters. Leaving the exit list first keeps the exit handler off a dying object, and
// the writer must be joined before the members it uses go away. The writer stops without saving
// what is pending, so the last flush does that.
Preferences::~Preferences() {
    if (mode_ == Mode::Persistent) LiveDomains::instance().remove(this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeWriter_.notify_all();
    if (writer_.joinable()) writer_.join();
    flush();
}

std::string Preferences::pathForDomain(const std::string& domain) {
    std::string config = UserFolders::configHome();
    // Without a home the preferences live beside the program's working folder.
    if (config.empty()) config = ".config";
    return config + "/brevato/" + domain + ".plist";
}

// Starts empty when there is no file. A persistent domain moves an unreadable file aside so that
// its first save cannot destroy it; in another mode the file stays where it is.
std::shared_ptr<Preferences> Preferences::open(const std::string& domain, Mode mode) {
    std::string path = pathForDomain(domain);
    plist::Dict values;
    if (exists(path)) {
        auto read = plist::readFile(path);
        if (read.ok() && read->isDict()) {
            values = std::move(read->dict());
        } else {
            const std::string why = read.ok() ? "it does not hold a dictionary" : read.error();
            if (mode != Mode::Persistent) {
                logLine("Ignoring the unreadable preferences file " + path + " (" + why + ").");
            } else {
                const std::string aside = asideName(path);
                if (std::rename(path.c_str(), aside.c_str()) == 0) {
                    logLine("The preferences file " + path + " was unreadable (" + why + "); moved it to " +
                            aside + " and starting with empty preferences.");
                } else {
                    // Saving would overwrite what could not be moved: keep
                    // this run's changes in memory instead.
                    logLine("The preferences file " + path + " was unreadable (" + why +
                            ") and could not be moved to " + aside + " (" + std::strerror(errno) +
                            "); starting with empty preferences that are not saved.");
                    mode = Mode::MemoryOnly;
                }
            }
        }
    }
    return std::shared_ptr<Preferences>(new Preferences(std::move(path), mode, std::move(values)));
}

// A missing or unreadable file gives an empty domain without a log line here. Changes to the copy
// stay in memory.
std::shared_ptr<Preferences> Preferences::copyOfDomain(const std::string& domain) {
    auto read = plist::readFile(pathForDomain(domain));
    if (read.ok() && read->isDict()) return inMemory(read->dict());
    return inMemory();
}

std::shared_ptr<Preferences> Preferences::inMemory(const plist::Dict& seed) {
    return std::shared_ptr<Preferences>(new Preferences(std::string(), Mode::MemoryOnly, seed));
}

std::optional<plist::Value> Preferences::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // Copied while locked, since a pointer into values_ could go stale as soon as another thread
    // saves.
    if (const plist::Value* v = values_.find(key)) return *v;
    return std::nullopt;
}

bool Preferences::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

plist::Dict Preferences::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// A stored value wins: registering 3 where 5 is stored returns 5 and changes nothing. Otherwise
// the given value is stored, announced and returned. An empty value makes this a plain lookup.
std::optional<plist::Value> Preferences::registerObject(const std::optional<plist::Value>& value,
                                                        const std::string& key) {
    {
        std::unique_lock lock(mutex_);
        if (const plist::Value* stored = values_.find(key)) return *stored;
        if (!value) return std::nullopt;
        storeLocked(key, *value);
        changedLocked(lock);
    }
    // Called with mutex_ released, because an observer that reads these preferences would
    // otherwise block on a lock its own thread holds.
    observers_.announce({key});
    return value;
}

std::int32_t Preferences::registerInt(std::int32_t value, const std::string& key) {
    // Dereferencing needs no check: a value is passed, so a result comes back. It may be a stored
    // value of another type, which intValue converts.
    return registerObject(plist::Value(static_cast<std::int64_t>(value)), key)->intValue();
}

float Preferences::registerFloat(float value, const std::string& key) {
    return registerObject(plist::Value(value), key)->floatValue();
}

bool Preferences::registerBool(bool value, const std::string& key) {
    return registerObject(plist::Value(value), key)->boolValue();
}

void Preferences::registerObjects(const plist::Dict& defaults) {
    std::vector<std::string> added;
    {
        std::unique_lock lock(mutex_);
        for (const auto& [key, value] : defaults) {
            if (values_.contains(key)) continue;
            storeLocked(key, value);
            added.push_back(key);
        }
        // One change for the whole batch, and none when every key was already there.
        if (!added.empty()) changedLocked(lock);
    }
    observers_.announce(added);
}

void Preferences::saveObject(const plist::Value& value, const std::string& key) {
    {
        std::unique_lock lock(mutex_);
        // Saving the value already stored ends here, with no write and no announcement.
        if (!storeLocked(key, value)) return;
        changedLocked(lock);
    }
    observers_.announce({key});
}

void Preferences::saveInt(std::int32_t value, const std::string& key) {
    saveObject(plist::Value(static_cast<std::int64_t>(value)), key);
}

void Preferences::saveFloat(float value, const std::string& key) { saveObject(plist::Value(value), key); }

void Preferences::saveBool(bool value, const std::string& key) { saveObject(plist::Value(value), key); }

void Preferences::removeObject(const std::string& key) {
    {
        std::unique_lock lock(mutex_);
        // Removing an absent key is not a change.
        if (!values_.erase(key)) return;
        changedLocked(lock);
    }
    observers_.announce({key});
}

bool Preferences::boolForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const plist::Value* v = values_.find(key);
    // A missing key and a stored false look alike here; contains tells them apart.
    return v && v->boolValue();
}

std::int32_t Preferences::intForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const plist::Value* v = values_.find(key);
    return v ? v->intValue() : 0;
}

float Preferences::floatForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const plist::Value* v = values_.find(key);
    return v ? v->floatValue() : 0.0f;
}

int Preferences::addObserver(KeyObserver observer) { return observers_.add(std::move(observer)); }

void Preferences::removeObserver(int id) { observers_.remove(id); }

// Saves on the calling thread without waiting for the quiet period, and skips the write when this
// generation or a later one is already in the file.
void Preferences::flush() {
    std::unique_lock lock(mutex_);
    writeLocked(lock);
}

// Unlike flush, rewrites the file even if the current generation was already written, which brings
// back a file deleted in the meantime.
void Preferences::synchronize() {
    std::unique_lock lock(mutex_);
    writeLocked(lock, true);
}

// The caller holds mutex_. False means an equal value was already there and nothing was touched.
bool Preferences::storeLocked(const std::string& key, plist::Value value) {
    if (const plist::Value* stored = values_.find(key); stored && *stored == value) return false;
    values_.set(key, std::move(value));
    return true;
}

// Call with the lock held and the new values already stored; it returns with the lock held. A
// direct write lets go of it in between, so other threads may have changed values by then.
void Preferences::changedLocked(std::unique_lock<std::mutex>& lock) {
    ++generation_;
    if (mode_ != Mode::Persistent) return;
    if (writerUnavailable_) {
        writeLocked(lock);
        // writeLocked came back with the lock released, and the callers count on holding it.
        lock.lock();
        return;
    }
    const Clock::time_point now = Clock::now();
    // Updated even while a write is pending. The writer wakes at its old deadline and works out
    // the new one, so it needs no signal for this.
    lastChange_ = now;
    if (unsaved_) return;  // the writer is already counting down
    unsaved_ = true;
    firstUnsaved_ = now;
    // Started by the first change, so a domain that is only read has no thread.
    if (!writer_.joinable()) {
        try {
            writer_ = std::thread([this] { writeWhenQuiet(); });
        } catch (const std::system_error& e) {
            logLine(
                "The preferences are saved with every change: no thread to save them in the background (" +
                std::string(e.what()) + ").");
            // Stays set, so later changes write directly and do not try to start a thread again.
            writerUnavailable_ = true;
            writeLocked(lock);
            lock.lock();
            return;
        }
    }
    wakeWriter_.notify_one();
}

void Preferences::writeWhenQuiet() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!unsaved_) {
            // A wake-up for whatever reason only sends the loop round to look at the state again.
            wakeWriter_.wait(lock);
            continue;
        }
        // Changes that keep coming move the quiet deadline, never the latest.
        const Clock::time_point due = std::min(lastChange_ + kQuietBeforeWrite, firstUnsaved_ + kLatestWrite);
        if (Clock::now() < due) {
            wakeWriter_.wait_until(lock, due);
            continue;
        }
        writeLocked(lock);
        lock.lock();
    }
}

// Enter with the lock held. In a persistent domain it returns with the lock released; in other
// modes it returns at once with the lock still held.
void Preferences::writeLocked(std::unique_lock<std::mutex>& lock, bool force) {
    if (mode_ != Mode::Persistent) return;
    // Values and generation are taken under one lock so that they match. If one thread copies
    // generation 7 and another copies 8 and writes first, the first finds 7 < 8 and leaves the
    // file alone.
    const plist::Value snapshot(values_);
    const std::uint64_t generation = generation_;
    unsaved_ = false;
    // Readers and savers go on while this thread waits for the disc.
    lock.unlock();

    std::lock_guard writing(writeMutex_);
    // Another thread may already have written a later snapshot, which holds
    // these changes too; writing ours now would put an older state on disc.
    if (generation < writtenGeneration_ || (generation == writtenGeneration_ && !force)) return;
    Status written = writeDomainFile(path_, snapshot);
    if (written.ok()) {
        fileWrites_.fetch_add(1);
        // Advanced only on success, so a later flush tries a failed generation again.
        writtenGeneration_ = generation;
        writeFailing_ = false;
    } else if (!writeFailing_) {
        // Once per run of failures, not once per save.
        logLine("Couldn't save the preferences to " + path_ + ": " + written.error());
        writeFailing_ = true;
    }
}

}  // namespace bv
