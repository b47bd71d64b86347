// One preferences domain: string keys to property-list values, stored as an
// XML property list at $XDG_CONFIG_HOME/brevato/<domain>.plist.
//
// Thread contract: every member may be called from any thread; a mutex guards
// the values. A change is seen by every reader as soon as its setter returns;
// no setter waits for the disc (unless no thread could be started). The file
// is written by a thread of the domain's own once a burst of changes has been
// quiet for a moment (while changes keep coming, at least every two seconds),
// by flush() on the calling thread (each export run calls it when it starts),
// and when the domain is destroyed or the program exits normally. The file is
// always replaced atomically, so neither a reader in another process nor a
// program killed mid-write ever sees or leaves half a file. A domain can also
// live in memory only (the command line) or be read-only (the droplet reading
// the main application's file); those never write.
//
// Changed keys are announced to observers (see KeyObservers for when they run
// and how removal waits): on the thread that made the change, after the
// change is visible and with no lock of the domain held, once per key whose
// value is new, different or removed. A save of the value already stored
// announces and writes nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/PlistValue.h"
#include "core/prefs/KeyObservers.h"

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
    std::optional<plist::Value> registerObject(const std::optional<plist::Value>& value,
                                               const std::string& key);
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

    // Returns once every change made before the call is in the file (or its
    // write has failed, with one log line); blocks for the disc. Nothing is
    // written when nothing changed. No-op for memory-only and read-only domains.
    void flush();
    // Writes the values now, changed or not (no-op for memory-only and
    // read-only domains).
    void synchronize();
    const std::string& path() const { return path_; }
    Mode mode() const { return mode_; }
    // How many times this object has written its file: tests and diagnostics.
    std::uint64_t fileWrites() const { return fileWrites_.load(); }

    // The observer gets the name of each changed key. The id is for removal.
    using KeyObserver = KeyObservers::Observer;
    int addObserver(KeyObserver observer);
    void removeObserver(int id);

    // Stops the writer and writes what is still unsaved.
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    Preferences(std::string path, Mode mode, plist::Dict values);
    // True when the key's value changed.
    bool storeLocked(const std::string& key, plist::Value value);
    // Counts a change and tells the writer, starting it on the first change.
    void changedLocked(std::unique_lock<std::mutex>& lock);
    // Takes a snapshot under the held lock, releases it and writes the
    // snapshot, unless a later one has reached the file meanwhile.
    void writeLocked(std::unique_lock<std::mutex>& lock, bool force = false);
    // The writer thread: waits for a burst of changes to end, then writes.
    void writeWhenQuiet();

    std::string path_;
    Mode mode_;
    mutable std::mutex mutex_;
    plist::Dict values_;
    std::uint64_t generation_ = 0;  // counts changes; guarded by mutex_

    // The writer's state, guarded by mutex_.
    std::condition_variable wakeWriter_;
    std::thread writer_;              // started with the first change
    bool writerUnavailable_ = false;  // the thread could not start: saves write at once
    bool unsaved_ = false;            // a change the writer has yet to take
    Clock::time_point firstUnsaved_, lastChange_;
    bool stopping_ = false;

    std::mutex writeMutex_;                // one writer of the file at a time
    std::uint64_t writtenGeneration_ = 0;  // guarded by writeMutex_
    bool writeFailing_ = false;            // guarded by writeMutex_
    std::atomic<std::uint64_t> fileWrites_{0};

    KeyObservers observers_;
};

// The first-start defaults of the main application (25 keys), written only
// where a key has no value yet.
void checkDefaultValues(Preferences& prefs);
// The key under which the update check at start-up is remembered.
inline constexpr const char* kUpdateCheckKey = "SUCheckAtStartup";

}  // namespace bv
