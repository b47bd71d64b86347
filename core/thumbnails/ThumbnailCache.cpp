// ThumbnailCache, cacheSizeFor and thumbnailFor: the shared freedesktop
// thumbnail cache, found, read and written as file managers do.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <glib.h>

#include "core/thumbnails/ThumbnailFile.h"
#include "core/thumbnails/Thumbnails.h"

namespace bv::thumbs {

namespace fs = std::filesystem;

namespace {

// Beyond any PNG of a thumbnail's largest size, whatever its encoder.
constexpr off_t kMaxCacheFileBytes = 32 << 20;

struct FileStamp {
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_size)};
}

std::string absoluteOf(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::path(path).is_absolute() ? fs::path(path) : fs::absolute(path, ec);
    return p.lexically_normal().string();
}

std::optional<std::vector<std::uint8_t>> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::vector<std::uint8_t>> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxCacheFileBytes) {
        std::vector<std::uint8_t> buffer(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
        if (got == buffer.size()) bytes = std::move(buffer);
    }
    ::close(fd);
    return bytes;
}

// Missing folders of the path made one by one with mode 0700, as the
// standard asks of the cache's; existing ones are left as they are.
bool makePrivateFolders(const fs::path& folder) {
    fs::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeWholeFile(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool isWithin(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/"
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The cache's own files get no thumbnails: a browser opened on the cache
// folder would otherwise add a thumbnail of every thumbnail it shows.
bool insideCache(const std::string& path, const std::string& root) {
    if (isWithin(fs::path(path), fs::path(absoluteOf(root)))) return true;
    std::error_code ec1, ec2;
    const fs::path realPath = fs::weakly_canonical(path, ec1), realRoot = fs::weakly_canonical(root, ec2);
    return !ec1 && !ec2 && isWithin(realPath, realRoot);
}

bool storeStamped(const ThumbnailCache& cache, const std::string& path, CacheSize size,
                  const Thumbnail& thumbnail, const FileStamp& stamp) {
    if (insideCache(path, cache.root())) return false;
    const int side = int(size);
    if (thumbnail.width > side || thumbnail.height > side) return false;
    const std::string uri = ThumbnailCache::uriOf(path);
    if (uri.empty()) return false;
    auto png = encodeThumbnailFile(thumbnail, {uri, stamp.mtime, stamp.size});
    if (!png) return false;
    const std::string target = cache.pathFor(uri, size);
    const fs::path folder = fs::path(target).parent_path();
    if (!makePrivateFolders(folder)) return false;
    // A name of our own beside the target, then renamed over it: readers see
    // the old thumbnail or the new one, never half of one. mkstemp makes it 0600.
    std::string temp = (folder / ".brevato-thumbnail-XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::fchmod(fd, 0600) == 0 && writeWholeFile(fd, *png);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

CacheSize cacheSizeFor(int side) {
    for (CacheSize size : {CacheSize::Normal, CacheSize::Large, CacheSize::XLarge})
        if (side <= int(size)) return size;
    return CacheSize::XXLarge;
}

const char* folderName(CacheSize size) {
    switch (size) {
        case CacheSize::Normal:
            return "normal";
        case CacheSize::Large:
            return "large";
        case CacheSize::XLarge:
            return "x-large";
        case CacheSize::XXLarge:
            return "xx-large";
    }
    return "normal";
}

ThumbnailCache::ThumbnailCache(std::string root) : root_(root.empty() ? defaultRoot() : std::move(root)) {}

std::string ThumbnailCache::defaultRoot() {
    // XDG: a relative $XDG_CACHE_HOME is invalid and is ignored.
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && cacheHome[0] == '/') return std::string(cacheHome) + "/thumbnails";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + "/.cache/thumbnails";
}

std::string ThumbnailCache::uriOf(const std::string& absolutePath) {
    // GLib's escaping, byte for byte: the file managers that share the cache
    // hash the URI it gives, and any other escaping misses their thumbnails.
    gchar* uri = g_filename_to_uri(absoluteOf(absolutePath).c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string result(uri);
    g_free(uri);
    return result;
}

std::string ThumbnailCache::pathFor(const std::string& uri, CacheSize size) const {
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.data(), gssize(uri.size()));
    std::string name(md5);
    g_free(md5);
    return root_ + "/" + folderName(size) + "/" + name + ".png";
}

std::optional<Thumbnail> ThumbnailCache::lookup(const std::string& absolutePath, CacheSize size) const {
    const std::string path = absoluteOf(absolutePath);
    auto stamp = stampOf(path);
    if (!stamp) return std::nullopt;
    const std::string uri = uriOf(path);
    if (uri.empty()) return std::nullopt;
    auto bytes = readSmallFile(pathFor(uri, size));
    if (!bytes) return std::nullopt;
    return decodeThumbnailFile(*bytes, uri, stamp->mtime, int(size));
}

bool ThumbnailCache::store(const std::string& absolutePath, CacheSize size,
                           const Thumbnail& thumbnail) const {
    const std::string path = absoluteOf(absolutePath);
    auto stamp = stampOf(path);
    return stamp && storeStamped(*this, path, size, thumbnail, *stamp);
}

Result<Lookup> thumbnailFor(const ThumbnailCache& cache, const std::string& absolutePath, int side) {
    const std::string path = absoluteOf(absolutePath);
    const CacheSize size = cacheSizeFor(side);
    if (auto cached = cache.lookup(path, size)) return Lookup{std::move(*cached), true};
    // Stamped before reading: a file changed while its thumbnail is made is
    // not stored under its new time with the old pixels.
    const auto before = stampOf(path);
    auto made = makeThumbnail(path, int(size));
    if (!made) return Error{made.error()};
    if (before && stampOf(path) == before) storeStamped(cache, path, size, *made, *before);
    return Lookup{std::move(*made), false};
}

}  // namespace bv::thumbs
