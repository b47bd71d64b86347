// Build-time helper: renders one of our SVG drawings to PNG, at a scale and
// optionally cut to a rectangle given in the drawing's own units, so that the
// hicolor icon sizes and the button parts come from one drawing each.
//
//   brevato-render-svg IN.svg SCALE OUT.png [X Y W H]     (SCALE: 2, 0.5 or 16/256)
#include <vips/vips8>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 8) {
        std::fprintf(stderr, "usage: %s IN.svg SCALE OUT.png [X Y W H]\n", argv[0]);
        return 2;
    }
    if (VIPS_INIT(argv[0])) vips_error_exit(nullptr);
    // SCALE may be a fraction, so that a size is written as SIZE/256.
    const std::string s = argv[2];
    const auto slash = s.find('/');
    const double scale = slash == std::string::npos
                             ? std::atof(s.c_str())
                             : std::atof(s.substr(0, slash).c_str()) / std::atof(s.substr(slash + 1).c_str());
    if (!(scale > 0.0 && scale <= 64.0)) {
        std::fprintf(stderr, "bad scale %s\n", argv[2]);
        return 2;
    }
    try {
        vips::VImage image = vips::VImage::svgload(
            argv[1], vips::VImage::option()->set("scale", scale)->set("unlimited", false));
        if (argc == 8) {
            auto px = [&](const char* v) { return static_cast<int>(std::lround(std::atof(v) * scale)); };
            image = image.extract_area(px(argv[4]), px(argv[5]), px(argv[6]), px(argv[7]));
        }
        image.pngsave(argv[3]);
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    vips_shutdown();
    return 0;
}
