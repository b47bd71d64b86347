// The location group: owns one HKLocationOptions and computes, for one image,
// the full path of its output file (folder, rebuilt subfolders, the naming
// group's base name, the file-type group's extension, and a number when the
// name is taken), creating the folders on the way.
//
// A generated name always stays one file name inside the output folder, and
// the rebuilt subfolders never climb out of it.
//
// Thread contract: the path computation, folder creation and deletion run on
// the export worker, one image at a time; options() hands out the pointer
// under a mutex. The existence test and the write that follows are not atomic
// against other programs: the pipeline's no-replace write covers that.
#pragma once

#include <functional>

#include <memory>
#include <string>

#include "core/images/BVImage.h"
#include "core/images/ImageData.h"
#include "core/options/OptionsHolder.h"
#include "core/owner/DataSourceProtocol.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKLocationOptions.h"
#include "core/util/Result.h"

namespace bv {

class HKLocation : public OptionsHolder<HKLocationOptions> {
public:
    explicit HKLocation(SettingsContext ctx);

    // The full output path of the record's image, with its folders created.
    // freePath, when given, is treated as not existing: the original that the
    // new file replaces once it is complete.
    // reserved, when given, names paths kept for other images of the run,
    // which are skipped as if they existed.
    std::string getPathForImageData(ImageData& data, DataSourceProtocol& delegate,
                                    const std::string* freePath = nullptr,
                                    const std::function<bool(const std::string&)>& reserved = {}) const;

    // The names the record's file may take, in the order they are tried:
    // the base, then "base 1", "base 2" and so on, each with the extension.
    struct OutputName {
        std::string base;       // folder and name, without extension
        std::string extension;  // empty for none
        std::string candidate(long long n) const;  // n = 0: the base itself
    };
    // The record's output name before any is taken; the folders are neither
    // created nor checked.
    OutputName outputNameForImageData(const ImageData& data, DataSourceProtocol& delegate) const;
    // The folder that getPathForImageData puts the record's file in, neither
    // created nor checked. Safe on any thread.
    std::string folderForImageData(const ImageData& data) const;
    // The path (without extension) with the image's output extension; in the
    // droplet the path's last dot-suffix is dropped first.
    std::string getNewPathForPath(const std::string& path, const BVImage& image,
                                  DataSourceProtocol& delegate) const;

    // Makes sure every folder of the path exists ("~" expanded).
    static bool createFolders(const std::string& path);
    // Makes sure one folder exists; fails when a file of that name is in the way.
    // Safe on several threads at once (one of them makes the folder).
    static bool createFolderWithName(const std::string& name, const std::string& directory);
    // Deletes the image's source file when the options say so. An Error names
    // the file and the reason when it could not be deleted (and is still there).
    Status removeOriginalIfNecessary(BVImage& image) const;

private:
    SettingsContext ctx_;
};

}  // namespace bv
