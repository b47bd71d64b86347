#include "core/prefs/Preferences.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/archive/PropertyList.h"
#include "core/util/Log.h"

namespace bv {
namespace {

std::string configHome() {
    // The XDG rules: a relative or empty XDG_CONFIG_HOME is ignored.
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.config";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.config";
    return ".config";
}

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
    for (int n = 2; exists(name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace

Preferences::Preferences(std::string path, Mode mode, plist::Dict values)
    : path_(std::move(path)), mode_(mode), values_(std::move(values)) {}

std::string Preferences::pathForDomain(const std::string& domain) {
    return configHome() + "/brevato/" + domain + ".plist";
}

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

std::optional<plist::Value> Preferences::registerObject(const std::optional<plist::Value>& value,
                                                        const std::string& key) {
    std::unique_lock lock(mutex_);
    if (const plist::Value* stored = values_.find(key)) return *stored;
    if (!value) return std::nullopt;
    storeLocked(key, *value);
    writeLocked(lock);
    return value;
}

std::int32_t Preferences::registerInt(std::int32_t value, const std::string& key) {
    return registerObject(plist::Value(static_cast<std::int64_t>(value)), key)->intValue();
}

float Preferences::registerFloat(float value, const std::string& key) {
    return registerObject(plist::Value(value), key)->floatValue();
}

bool Preferences::registerBool(bool value, const std::string& key) {
    return registerObject(plist::Value(value), key)->boolValue();
}

void Preferences::registerObjects(const plist::Dict& defaults) {
    std::unique_lock lock(mutex_);
    bool changed = false;
    for (const auto& [key, value] : defaults) {
        if (values_.contains(key)) continue;
        storeLocked(key, value);
        changed = true;
    }
    if (changed) writeLocked(lock);
}

void Preferences::saveObject(const plist::Value& value, const std::string& key) {
    std::unique_lock lock(mutex_);
    storeLocked(key, value);
    writeLocked(lock);
}

void Preferences::saveInt(std::int32_t value, const std::string& key) {
    saveObject(plist::Value(static_cast<std::int64_t>(value)), key);
}

void Preferences::saveFloat(float value, const std::string& key) { saveObject(plist::Value(value), key); }

void Preferences::saveBool(bool value, const std::string& key) { saveObject(plist::Value(value), key); }

void Preferences::removeObject(const std::string& key) {
    std::unique_lock lock(mutex_);
    if (!values_.erase(key)) return;
    ++generation_;
    writeLocked(lock);
}

bool Preferences::boolForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const plist::Value* v = values_.find(key);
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

void Preferences::synchronize() {
    std::unique_lock lock(mutex_);
    writeLocked(lock, true);
}

void Preferences::storeLocked(const std::string& key, plist::Value value) {
    values_.set(key, std::move(value));
    ++generation_;
}

void Preferences::writeLocked(std::unique_lock<std::mutex>& lock, bool force) {
    if (mode_ != Mode::Persistent) return;
    const plist::Value snapshot(values_);
    const std::uint64_t generation = generation_;
    // Readers and other savers go on while this thread waits for the disk.
    lock.unlock();

    std::lock_guard writing(writeMutex_);
    // Another thread may already have written a later snapshot, which holds
    // this change too; writing ours now would put an older state on disk.
    if (generation < writtenGeneration_ || (generation == writtenGeneration_ && !force)) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    Status written = plist::writeFileAtomically(path_, plist::writeXml(snapshot));
    if (written.ok()) {
        writtenGeneration_ = generation;
        writeFailing_ = false;
    } else if (!writeFailing_) {
        // Once per run of failures, not once per save.
        logLine("Couldn't save the preferences to " + path_ + ": " + written.error());
        writeFailing_ = true;
    }
}

}  // namespace bv
