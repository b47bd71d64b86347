#include "core/images/BVImage.h"

#include "core/images/TNFileManagerExtensions.h"

namespace bv {

BVImage::BVImage(const std::string& path, const std::string& relPath, const std::string& name) {
    setPath(path);
    setRelPath(relPath);
    setName(name);
}

void BVImage::setPath(const std::string& path) {
    path_ = path;
    setFileTypeFromPath(path);
}

void BVImage::setFileTypeFromPath(const std::string& path) {
    std::string ext = TNFileManagerExtensions::pathExtension(path);
    // ASCII lower-casing is enough: no other character lower-cases to one of
    // the letters compared below.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    fileType_ = kFileTypeOther;
    // The usual other names of JPEG: what browsers save, cameras' multi-picture files.
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif" || ext == "jfi" || ext == "jif" ||
        ext == "mpo") {
        fileType_ = kFileTypeJPEG;
    } else if (ext == "png") {
        fileType_ = kFileTypePNG;
    } else if (ext == "tif" || ext == "tiff") {
        fileType_ = kFileTypeTIFF;
    } else if (ext == "gif") {
        fileType_ = kFileTypeGIF;
    }
}

}  // namespace bv
