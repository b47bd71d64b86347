#include "core/settings/HKSize.h"

namespace bv {
namespace {

// The ratios are rounded to single precision: the width-to-height ratio is
// held in a float between the two limit steps. That is why 800 x 600 into
// 640 x 480 gives a height of 479.99998569488565 and the height limit does not
// fire afterwards.
float ratio(double a, double b) { return static_cast<float>(a / b); }

// In the droplet every size is a pair of floats: each value the computation
// stores is rounded to single precision there.
struct Sizes {
    bool single;
    double operator()(double v) const { return single ? static_cast<double>(static_cast<float>(v)) : v; }
};

}  // namespace

HKSize::HKSize(SettingsContext ctx)
    : OptionsHolder(std::make_shared<HKSizeOptions>(ctx)), ctx_(std::move(ctx)) {}

NSSize HKSize::calculateNewSizeForSize(NSSize size) const {
    return calculateNewSizeForSize(size, options()->exportMethod());
}

NSSize HKSize::calculateNewSizeForSize(NSSize size, std::int32_t method) const {
    const auto o = options();
    const Sizes st{ctx_.isDroplet()};
    double w = st(size.width);
    double h = st(size.height);
    const float pw = o->pixelsWidth();
    const float ph = o->pixelsHeight();

    // Limit tests are strict and false for NaN, so a value that is not a
    // number never triggers a step.
    auto limitWidth = [&](float limit) {
        if (o->constrainToWidth() && w > limit) {
            const float r = ratio(w, h);
            w = st(limit);
            h = st(w / r);
        }
    };
    auto limitHeight = [&](float limit) {
        if (o->constrainToHeight() && h > limit) {
            const float r = ratio(w, h);
            h = st(limit);
            w = st(h * r);
        }
    };

    switch (method) {
        case 0:
            if (o->constrainToPercent()) {
                const float f = o->percent() / 100.0f;
                w = st(f * w);
                h = st(f * h);
            }
            limitWidth(pw);
            limitHeight(ph);
            return {w, h};
        case 1:
        case 2:
        case 3:
            return {st(pw), st(ph)};
        case 4:
            if (w > h) {
                limitWidth(pw);
                limitHeight(ph);
                return {w, h};
            } else {
                // Portrait and square: the limits turn with the image, while
                // each flag stays with its own axis; one ratio for both steps.
                const float r = ratio(w, h);
                if (o->constrainToWidth() && w > ph) {
                    w = st(ph);
                    h = st(w / r);
                }
                if (o->constrainToHeight() && h > pw) {
                    h = st(pw);
                    w = st(h * r);
                }
                return {w, h};
            }
        default:
            return {5.0, 5.0};
    }
}

NSSize HKSize::calculateNewSizeFor(NSSize size, NSSize box) const {
    const Sizes st{ctx_.isDroplet()};
    double w = st(size.width), h = st(size.height);
    const double bw = st(box.width), bh = st(box.height);
    if (w > bw) {
        h = st(ratio(h, w) * bw);
        w = bw;
    }
    if (h > bh) {
        w = st(ratio(w, h) * bh);
        h = bh;
    }
    return {w, h};
}

NSSize HKSize::getSpecialSizeForCrop(NSSize size) const {
    const auto o = options();
    const float pw = o->pixelsWidth();
    const float ph = o->pixelsHeight();
    const float sx = ratio(size.width, pw);
    const float sy = ratio(size.height, ph);
    const float s = sx < sy ? sx : sy;
    return {pw * s, ph * s};
}

}  // namespace bv
