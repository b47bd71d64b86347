// The owner an export run works for in the run's tests: five groups, a list
// of images under /photos, a selection, scripted dialogs and a hand-run loop;
// it records its status calls in order, with the thread each came on.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/export/HKExport.h"
#include "core/images/HKImagesManager.h"
#include "core/settings/SettingsGroups.h"
#include "tests/core/export/ExportTestFakes.h"

namespace bv::test {

class Selection final : public HKSelection {
public:
    std::set<std::int32_t> selectionIndexes() const override { return indexes; }
    std::set<std::int32_t> indexes;
};

// An owner that records its status calls in order, and the thread of every
// call it gets (changes of its list and its notices included). Its thread is
// the one that constructs it.
class FakeOwner final : public GroupsDataSource<HKOwner> {
public:
    explicit FakeOwner(int images) : prefs(Preferences::inMemory()), ctx{prefs, Flavour::Application} {
        groups_ = SettingsGroups::create(ctx);
        list_ = std::make_shared<HKImagesManager>();
        HKImagesManager::ImageList l;
        for (int i = 0; i < images; ++i) l.push_back(image("img" + std::to_string(i)));
        list->setImages(l);
        list->addObserver([this](const std::string& key, ChangePhase phase) {
            if (key == "images" && phase == ChangePhase::Did) note("list changed");
        });
    }
    static std::shared_ptr<BVImage> image(const std::string& name) {
        return std::make_shared<BVImage>("/photos/" + name + ".jpg", name, name + ".jpg");
    }

    HKSelection* matrix() override { return &selection; }

    void setStatusWithMaxium(double m) override { log("max " + std::to_string(static_cast<int>(m))); }
    void incrementStatus() override { log("increment"); }
    void setStatusText(const std::string& t) override { log("text " + t); }
    void setIndeterminate(bool i) override { log(std::string("indeterminate ") + (i ? "1" : "0")); }
    void setStatusIsCanceled(bool c) override {
        if (c && ignoreCancel) return;
        canceled = c;
    }
    bool statusIsCanceled() override { return canceled; }
    bool closeAfterCancel() override { return closeAfter; }
    void startExport() override {
        canceled = false;
        log("startExport");
    }
    void stopExport() override { log("stopExport"); }
    void close() override { log("close"); }
    bool cancel() override {
        canceled = true;
        return true;
    }
    HKDialogs& dialogs() override { return dialogsScript; }
    HKMainLoop& mainLoop() override { return loop; }
    HKNotifier* notifier() override { return &noticesLogged; }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        return events_;
    }
    // The status events, the changes of the list and the notices, in order.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return calls_;
    }
    // The calls that came on another thread than the owner's.
    std::vector<std::string> callsOffItsThread() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < calls_.size(); ++i)
            if (threads_[i] != thread) out.push_back(calls_[i]);
        return out;
    }
    std::vector<std::string> eventsStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    int count(const std::string& event) {
        auto e = events();
        return static_cast<int>(std::count(e.begin(), e.end(), event));
    }

    std::shared_ptr<Preferences> prefs;
    SettingsContext ctx;
    SettingsGroups& groups = groups_;
    std::shared_ptr<HKImagesManager>& list = list_;
    Selection selection;
    std::atomic<bool> canceled{false};
    bool closeAfter = false;
    bool ignoreCancel = false;  // as the command line under --keep-going
    ScriptedDialogs dialogsScript;
    ManualLoop loop;
    RecordingNotifier notices;
    const std::thread::id thread = std::this_thread::get_id();

private:
    struct LoggedNotifier final : HKNotifier {
        explicit LoggedNotifier(FakeOwner& o) : owner(o) {}
        void notify(const Notification& n) override {
            owner.note("notify " + n.title);
            owner.notices.notify(n);
        }
        FakeOwner& owner;
    };
    void log(const std::string& e) {
        {
            std::lock_guard lock(mutex);
            events_.push_back(e);
        }
        note(e);
    }
    void note(const std::string& e) {
        std::lock_guard lock(mutex);
        calls_.push_back(e);
        threads_.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::string> events_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
    LoggedNotifier noticesLogged{*this};
};

struct Outcome {
    std::shared_ptr<HKExport> run;
    RunSummary summary;
    std::vector<std::pair<std::int32_t, ImageData>> reported;
};

// Starts a run, works the main loop until the worker is under way, and waits
// for the end. jobs > 1 makes the fake prepare ahead on that many threads.
inline Outcome exportWith(FakeOwner& owner, FakePipeline& pipeline, std::int32_t jobs = 1,
                          PositionFilter filter = {}, std::function<void(const RunSummary&)> onFinished = {},
                          std::shared_ptr<DecodeGate> decodeGate = {}) {
    Outcome r;
    auto reported = std::make_shared<std::vector<std::pair<std::int32_t, ImageData>>>();
    auto reportedMutex = std::make_shared<std::mutex>();
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    options.jobs = jobs;
    options.onFinished = std::move(onFinished);
    options.decodeGate = std::move(decodeGate);
    pipeline.preparesAhead = jobs > 1;
    options.onImageExported = [reported, reportedMutex](std::int32_t i, const ImageData& d) {
        std::lock_guard lock(*reportedMutex);
        reported->emplace_back(i, d);
    };
    r.run = std::make_shared<HKExport>(options);
    r.run->setPositionFilter(std::move(filter));
    r.run->exportImagesWithDelegation(owner);
    owner.loop.drain();
    r.summary = test::waitForEnd(r.run, &owner.loop);
    EXPECT_EQ(owner.callsOffItsThread(), std::vector<std::string>{})
        << "the owner is called on its thread only";
    r.reported = *reported;
    return r;
}

}  // namespace bv::test
