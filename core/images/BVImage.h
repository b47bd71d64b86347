// One image of a list: its source file, the path relative to what was
// imported, its file name, and the file-type code derived from the extension.
//
// Thread contract: an entry of an owner's list is read and changed on the
// owner's thread only; threads of its own (thumbnails) get copies of what they
// read. An export run works on copies and has the owner's entries changed on
// the owner's thread.
#pragma once

#include <cstdint>
#include <string>

namespace bv {

// File-type codes shared by images and the output settings.
enum FileTypeCode : std::int32_t {
    kFileTypeOther = -1,
    kFileTypeJPEG = 0,
    kFileTypePNG = 1,
    kFileTypeTIFF = 2,
    kFileTypeGIF = 3,
    // Output only: a source file of these types is read, but its own code is
    // "other", so that conversion off writes it in the chosen type as before.
    kFileTypeWebP = 4,
    kFileTypeAVIF = 5,
    kFileTypeHEIC = 6,
    kFileTypeJXL = 7,
};

class BVImage {
public:
    BVImage() = default;
    // Sets the three fields through their setters, in this order.
    BVImage(const std::string& path, const std::string& relPath, const std::string& name);
    static BVImage initWithPath(const std::string& path, const std::string& relPath,
                                const std::string& name) {
        return BVImage(path, relPath, name);
    }

    const std::string& path() const { return path_; }
    const std::string& relPath() const { return relPath_; }
    const std::string& name() const { return name_; }
    std::int32_t fileType() const { return fileType_; }

    // Stores the path and derives fileType from its extension.
    void setPath(const std::string& path);
    void setRelPath(const std::string& relPath) { relPath_ = relPath; }
    void setName(const std::string& name) { name_ = name; }
    void setFileType(std::int32_t type) { fileType_ = type; }
    void setFileTypeFromPath(const std::string& path);

    // The browser's item questions.
    const std::string& imageUID() const { return path_; }
    static const char* imageRepresentationType() { return "IKImageBrowserQuickLookPathRepresentationType"; }
    const std::string& imageRepresentation() const { return path_; }
    const std::string& imageTitle() const { return name_; }
    const std::string& imageSubtitle() const { return relPath_; }

private:
    std::string path_;
    std::string relPath_;
    std::string name_;
    std::int32_t fileType_ = kFileTypeOther;
};

}  // namespace bv
