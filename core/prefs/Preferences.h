// One preferences domain: string keys to property-list values, stored as an
// XML property list at $XDG_CONFIG_HOME/brevato/<domain>.plist.
//
// Thread contract: every member may be called from any thread; a mutex guards
// the values. Each change is saved at once, replacing the file atomically, so
// a reader in another process never sees half a file. A domain can also live
// in memory only (the command line) or be read-only (the droplet reading the
// main application's file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/PlistValue.h"

namespace bv {

inline constexpr const char* kMainDomain = "org.brevato.Brevato";
inline constexpr const char* kDropletDomain = "org.brevato.Brevato.Droplet";

class Preferences {
public:
    enum class Mode { Persistent, MemoryOnly, ReadOnly };

    // Loads the domain's file. An unreadable file is moved aside under a new
    // name with one log line, and the domain starts empty.
    static std::shared_ptr<Preferences> open(const std::string& domain, Mode mode = Mode::Persistent);
    // A domain in memory, optionally seeded with the values of a domain's file.
    static std::shared_ptr<Preferences> inMemory(const plist::Dict& seed = {});
    // A memory-only copy of a domain's file, read without opening the domain,
    // so the file is never written or moved aside, not even a broken one
    // (the droplet and the command line reading the main application's file).
    // A missing or unreadable file gives an empty domain.
    static std::shared_ptr<Preferences> copyOfDomain(const std::string& domain);
    // $XDG_CONFIG_HOME/brevato/<domain>.plist (default ~/.config).
    static std::string pathForDomain(const std::string& domain);

    std::optional<plist::Value> objectForKey(const std::string& key) const;
    bool contains(const std::string& key) const;
    plist::Dict snapshot() const;

    // The platform-style register operations: store the default when the key
    // has no value (an empty object stores nothing), then return what is stored.
    std::optional<plist::Value> registerObject(const std::optional<plist::Value>& value, const std::string& key);
    std::int32_t registerInt(std::int32_t value, const std::string& key);
    float registerFloat(float value, const std::string& key);
    bool registerBool(bool value, const std::string& key);

    void saveObject(const plist::Value& value, const std::string& key);
    void saveInt(std::int32_t value, const std::string& key);
    void saveFloat(float value, const std::string& key);
    void saveBool(bool value, const std::string& key);
    void removeObject(const std::string& key);
    // registerObject for every entry, in order, with one write at the end.
    void registerObjects(const plist::Dict& defaults);

    // Read helpers with the "missing key reads as NO / 0" rule.
    bool boolForKey(const std::string& key) const;
    std::int32_t intForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;

    // Writes the values now (no-op for memory-only and read-only domains).
    void synchronize();
    const std::string& path() const { return path_; }
    Mode mode() const { return mode_; }

private:
    Preferences(std::string path, Mode mode, plist::Dict values);
    void storeLocked(const std::string& key, plist::Value value);
    // Takes a snapshot under the held lock, releases it and writes the
    // snapshot, unless a later one has reached the file meanwhile.
    void writeLocked(std::unique_lock<std::mutex>& lock, bool force = false);

    std::string path_;
    Mode mode_;
    mutable std::mutex mutex_;
    plist::Dict values_;
    std::uint64_t generation_ = 0;  // counts changes; guarded by mutex_

    std::mutex writeMutex_;  // one writer of the file at a time
    std::uint64_t writtenGeneration_ = 0;  // guarded by writeMutex_
    bool writeFailing_ = false;            // guarded by writeMutex_
};

// The first-start defaults of the main application (25 keys), written only
// where a key has no value yet.
void checkDefaultValues(Preferences& prefs);
// The key under which the update check at start-up is remembered.
inline constexpr const char* kUpdateCheckKey = "SUCheckAtStartup";

}  // namespace bv
