// What the window tests share: images on disc, an exporter whose images pass
// one by one when the test lets them, events run until something holds, and
// the answer to a window's alert.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppController.h"
#include "app/document/MyDocument.h"
#include "core/export/ImageExporter.h"
#include "tests/support/TestEnv.h"

namespace bv::app::test {

// Runs events until `done` holds; false after a generous bound (a hang, not a
// measurement).
inline bool waitFor(const std::function<bool()>& done, int boundMs = 20000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Closed windows go (processEvents alone leaves deferred deletes).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Empty files named like images: the import goes by their names.
inline std::vector<std::string> imageFiles(int count, const std::string& hint = "img") {
    const auto dir = bv::test::tempDir(hint);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const auto p = dir / ("photo" + std::to_string(i) + ".jpg");
        bv::test::writeAll(p, "x");
        paths.push_back(p.string());
    }
    return paths;
}

// Lets images through one at a time: the worker waits at each image until the
// test has allowed it.
class GatedExporter {
public:
    void allow(int images) {
        {
            std::lock_guard lock(m_);
            allowed_ += images;
        }
        cv_.notify_all();
    }
    void allowAll() { allow(1 << 20); }
    PipelineFactory factory() {
        return [this](std::int32_t, HKOwner&, PipelineEnvironment) -> std::unique_ptr<ImageExporter> {
            return std::make_unique<Exporter>(*this);
        };
    }
    ~GatedExporter() { allowAll(); }

private:
    class Exporter final : public ImageExporter {
    public:
        explicit Exporter(GatedExporter& gate) : gate_(gate) {}
        ImageData exportBVImage(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                                std::int32_t number) override {
            {
                std::unique_lock lock(gate_.m_);
                gate_.cv_.wait(lock, [&] { return gate_.passed_ < gate_.allowed_; });
                ++gate_.passed_;
            }
            ImageData data;
            data.index = number;
            data.bvimage = image;
            data.path = path;
            data.outcome = ExportOutcome::Written;
            return data;
        }

    private:
        GatedExporter& gate_;
    };

    std::mutex m_;
    std::condition_variable cv_;
    int allowed_ = 0;
    int passed_ = 0;
};

// The visible alert hung on this window, if any.
inline QMessageBox* alertOn(QWidget* window) {
    for (auto* box : window->findChildren<QMessageBox*>())
        if (box->isVisible()) return box;
    return nullptr;
}

// Clicks the button with this text on the window's alert; false when none is up.
inline bool answerAlert(QWidget* window, const QString& button, QString* seenText = nullptr) {
    if (!waitFor([&] { return alertOn(window) != nullptr; }, 5000)) return false;
    QMessageBox* box = alertOn(window);
    if (seenText) *seenText = box->text();
    for (QAbstractButton* b : box->buttons())
        if (b->text() == button) {
            b->click();
            return true;
        }
    box->reject();
    return false;
}

// A fixture's end: lets every run of the controller's documents go, cancels
// them, and closes the documents once their runs have ended.
inline void closeAllDocuments(AppController& controller, GatedExporter& gate) {
    gate.allowAll();
    std::vector<QPointer<MyDocument>> docs(controller.documents().begin(), controller.documents().end());
    for (auto& d : docs)
        if (d) {
            if (d->run()) d->run()->cancel();
            waitFor([&] { return !d->hasRunGoing(); });
            d->closeNow();
        }
    waitFor([&] {
        for (auto& d : docs)
            if (d) return false;
        return true;
    });
}

}  // namespace bv::app::test
