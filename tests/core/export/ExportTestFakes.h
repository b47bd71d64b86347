// Scripted stand-ins for what an export run talks to: a main loop run by hand,
// dialogs that answer from a script and record what they were asked, a
// notifier that records, and an exporter in place of the image pipeline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/export/HKExport.h"
#include "core/owner/HKOwner.h"

namespace bv::test {

class ManualLoop final : public HKMainLoop {
public:
    void post(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        delays.push_back(delay);
        tasks_.push_back(std::move(task));
    }
    // Runs the posted tasks, and those they post, until none is left.
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::vector<std::chrono::milliseconds> delays;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

class ScriptedDialogs final : public HKDialogs {
public:
    AlertResult runAlert(const Alert& alert) override {
        std::lock_guard lock(mutex_);
        alerts.push_back(alert);
        asked.push_back("alert");
        if (alertAnswers.empty()) return {};
        AlertResult a = alertAnswers.front();
        alertAnswers.pop_front();
        return a;
    }
    std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) override {
        std::lock_guard lock(mutex_);
        openPanels.push_back(panel);
        asked.push_back("open");
        return openAnswer;
    }
    std::optional<std::string> runSavePanel(const PanelRequest& panel) override {
        std::lock_guard lock(mutex_);
        savePanels.push_back(panel);
        asked.push_back("save");
        return saveAnswer;
    }

    std::deque<AlertResult> alertAnswers;
    std::optional<std::vector<std::string>> openAnswer;
    std::optional<std::string> saveAnswer;
    std::vector<Alert> alerts;
    std::vector<PanelRequest> openPanels;
    std::vector<PanelRequest> savePanels;
    std::vector<std::string> asked;  // "alert", "open", "save", in order

private:
    std::mutex mutex_;
};

class RecordingNotifier final : public HKNotifier {
public:
    void notify(const Notification& n) override {
        std::lock_guard lock(mutex_);
        posted.push_back(n);
    }
    std::vector<Notification> all() {
        std::lock_guard lock(mutex_);
        return posted;
    }

private:
    std::mutex mutex_;
    std::vector<Notification> posted;
};

// A gate the fake pipeline can wait at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void waitOpen() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What the fake pipeline saw and does. With preparesAhead on, it prepares
// images ahead like the real pipeline; calls, onImage and the record belong
// to the commit, on the run's worker.
struct FakePipeline {
    struct Call {
        std::int32_t index;
        std::optional<std::string> folder;
        std::string imagePath;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::int32_t> engines;
    // Runs for every image on the worker, with the run's owner; may throw.
    std::function<void(std::int32_t index, HKOwner& owner)> onImage;
    // Tells the test which image the worker has reached.
    std::mutex reachedMutex;
    std::condition_variable reachedCv;
    std::int32_t reached = -1;

    bool preparesAhead = false;
    // Runs in prepare (a pool thread, or the worker at the image's turn); may throw.
    std::function<void(std::int32_t index)> onPrepare;
    // Changes the record at commit, after onImage.
    std::function<void(std::int32_t index, ImageData& data)> onCommit;
    // "prepare I" as each preparation begins and "commit I" as each commit
    // ends, in the order they happened.
    std::vector<std::string> log;
    // Preparations running at once, and prepared images not yet committed.
    std::atomic<int> preparing{0};
    std::atomic<int> maxPreparing{0};
    std::atomic<int> held{0};
    std::atomic<int> maxHeld{0};
    // What each prepared image reports as its pixels (a photograph's by default).
    double preparedPixels = 24e6;

    std::vector<std::int32_t> indexes() {
        std::lock_guard lock(mutex);
        std::vector<std::int32_t> out;
        for (const auto& c : calls) out.push_back(c.index);
        return out;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        return log;
    }
    void waitUntilReached(std::int32_t index) {
        std::unique_lock lock(reachedMutex);
        reachedCv.wait(lock, [&] { return reached >= index; });
    }

    PipelineFactory factory() {
        return [this](std::int32_t engine, HKOwner& owner,
                      PipelineEnvironment) -> std::unique_ptr<ImageExporter> {
            {
                std::lock_guard lock(mutex);
                engines.push_back(engine);
            }
            return std::make_unique<Exporter>(*this, owner);
        };
    }

private:
    static void raise(std::atomic<int>& counter, std::atomic<int>& highest) {
        const int now = ++counter;
        int seen = highest.load();
        while (now > seen && !highest.compare_exchange_weak(seen, now)) {
        }
    }
    void note(const std::string& event) {
        std::lock_guard lock(mutex);
        log.push_back(event);
    }

    class Held final : public ImageExporter::Prepared {
    public:
        explicit Held(FakePipeline& p) : p_(p) { raise(p_.held, p_.maxHeld); }
        ~Held() override { --p_.held; }
        double pixels() const override { return p_.preparedPixels; }

    private:
        FakePipeline& p_;
    };

    class Exporter final : public ImageExporter {
    public:
        Exporter(FakePipeline& p, HKOwner& owner) : p_(p), owner_(owner) {}
        bool preparesAhead() const override { return p_.preparesAhead; }

        std::unique_ptr<Prepared> prepare(const std::shared_ptr<BVImage>&, const std::optional<std::string>&,
                                          std::int32_t number) override {
            p_.note("prepare " + std::to_string(number));
            raise(p_.preparing, p_.maxPreparing);
            struct Leave {
                std::atomic<int>& n;
                ~Leave() { --n; }
            } leave{p_.preparing};
            if (p_.onPrepare) p_.onPrepare(number);
            return std::make_unique<Held>(p_);
        }

        ImageData commit(std::unique_ptr<Prepared> prepared, const std::shared_ptr<BVImage>& image,
                         const std::optional<std::string>& path, std::int32_t number) override {
            prepared.reset();
            ImageData data = finish(image, path, number);
            p_.note("commit " + std::to_string(number));
            return data;
        }

        ImageData exportBVImage(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                                std::int32_t number) override {
            if (p_.onPrepare) p_.onPrepare(number);
            return finish(image, path, number);
        }

    private:
        ImageData finish(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                         std::int32_t number) {
            {
                std::lock_guard lock(p_.mutex);
                p_.calls.push_back({number, path, image ? image->path() : std::string()});
            }
            {
                std::lock_guard lock(p_.reachedMutex);
                p_.reached = number;
            }
            p_.reachedCv.notify_all();
            if (p_.onImage) p_.onImage(number, owner_);
            ImageData data;
            data.index = number;
            data.bvimage = image;
            data.path = path;
            data.outcome = ExportOutcome::Written;
            data.newPath = path.value_or("/beside") + "/out" + std::to_string(number) + ".jpg";
            if (p_.onCommit) p_.onCommit(number, data);
            return data;
        }

        FakePipeline& p_;
        HKOwner& owner_;
    };
};

// Waits for a run to end, failing instead of hanging.
inline RunSummary waitForEnd(const std::shared_ptr<HKExport>& run) {
    for (int i = 0; i < 1000 && !run->finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(run->finished()) << "the run did not end";
    if (!run->finished()) return run->summary();
    return run->wait();
}

}  // namespace bv::test
