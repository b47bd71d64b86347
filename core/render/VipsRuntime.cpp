#include "core/render/VipsRuntime.h"

#include <vips/vips.h>

#include <cstdlib>
#include <mutex>

#include "core/util/Log.h"

namespace bv {

void startVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("brevato") != 0) {
            logLine("libvips could not start: " + takeVipsError());
            std::abort();
        }
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

std::string takeVipsError(const std::string& fallback) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message.empty() ? fallback : message;
}

void releaseVipsThreadState() { vips_thread_shutdown(); }

}  // namespace bv
