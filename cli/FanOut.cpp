#include "cli/FanOut.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

extern char** environ;

namespace bv::cli {

namespace {

// Below this many images per child, starting the children costs more than
// the locks they spare.
constexpr std::size_t kImagesPerChild = 16;
// Files up to this size are "small": decoding them takes a few milliseconds,
// so the per-image costs of one process dominate. Photographs from a camera
// are several times larger and gain nothing from a split.
constexpr std::uintmax_t kSmallFileBytes = 1u << 20;

volatile std::sig_atomic_t gSignals = 0;
int gWakeFd = -1;

void onSignal(int) {
    gSignals = gSignals + 1;
    if (gWakeFd >= 0) {
        const int saved = errno;
        [[maybe_unused]] auto n = ::write(gWakeFd, "x", 1);
        errno = saved;
    }
}

bool isWord(const char* value, std::initializer_list<std::string_view> words) {
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(words.begin(), words.end(), v) != words.end();
}

// The child's own end-of-run lines: the parent prints the batch's instead.
bool isChildRunEnd(const std::string& line) {
    constexpr std::string_view prefix = "brevato-cli: ";
    if (line.rfind(prefix, 0) != 0) return false;
    const std::string_view rest = std::string_view(line).substr(prefix.size());
    if (rest.rfind("interrupted: ", 0) == 0 || rest == "the run stopped") return true;
    return rest.find(" written, ") != std::string_view::npos && rest.find(" skipped, ") != std::string_view::npos &&
           rest.find(" failed") != std::string_view::npos && !rest.empty() && rest.front() >= '0' &&
           rest.front() <= '9';
}

std::string describeEnd(int status, bool summarySeen) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        return std::string("was killed by signal ") + std::to_string(sig) +
               (name ? std::string(" (SIG") + name + ")" : "");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) > 1) return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (!summarySeen) return "ended without its summary";
    return "ended";
}

struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string outBuffer;
    std::string errBuffer;
    bool summarySeen = false;
    bool stopped = false;
    bool done = false;      // exited and waited for
    bool abnormal = false;  // killed, crashed, or ended without its summary
    std::string fault;
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

FanOutSwitch fanOutSwitch() {
    const char* value = std::getenv("BREVATO_FANOUT");
    if (!value || !*value) return FanOutSwitch::Auto;
    if (isWord(value, {"0", "off", "no", "false"})) return FanOutSwitch::Off;
    if (isWord(value, {"1", "on", "yes", "true", "always"})) return FanOutSwitch::Always;
    return FanOutSwitch::Auto;
}

std::optional<FanOutShape> fanOutShape(const std::vector<std::string>& sources, std::int32_t jobs,
                                       FanOutSwitch sw) {
    if (sw == FanOutSwitch::Off || jobs < 2 || sources.size() < 2) return std::nullopt;
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(sources.size(), 1 << 20));
    if (sw == FanOutSwitch::Auto) {
        if (sources.size() < kImagesPerChild * static_cast<std::size_t>(jobs)) return std::nullopt;
        // Most of them small: a median of the sizes, so that a few large
        // files neither decide it nor block it.
        std::vector<std::uintmax_t> sizes;
        sizes.reserve(sources.size());
        for (const auto& s : sources) {
            struct stat st {};
            sizes.push_back(::stat(s.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0);
        }
        const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
        std::nth_element(sizes.begin(), middle, sizes.end());
        if (*middle > kSmallFileBytes) return std::nullopt;
    }
    // One image in flight per child, as many children as jobs: a small
    // image gains nothing from a second in flight in the same process.
    FanOutShape shape;
    shape.children = std::min(jobs, count);
    shape.jobsEach = 1;
    return shape;
}

FanOutEnd runFanOut(const FanOutRequest& request, const std::function<void(const FanOutImage&)>& onImage,
                    const std::function<void(const std::string&)>& onMessage) {
    FanOutEnd end;
    const std::int32_t K = request.shape.children;

    // The list lives in memory only, so nothing of ours stays behind
    // whatever way the run ends; each child opens it afresh through /proc.
    const int listFd = ::memfd_create("brevato-paths", 0);
    if (listFd < 0) return end;
    {
        std::string text;
        for (const auto& p : request.paths) text += p + '\n';
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(listFd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(listFd);
                return end;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    const std::string listPath = "/proc/self/fd/" + std::to_string(listFd);

    // Everything the children need is made before the first fork: after it,
    // a child may only call what is safe between fork and exec.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "BREVATO_FANOUT=", 15) != 0) envStrings.emplace_back(*e);
    envStrings.emplace_back("BREVATO_FANOUT=0");
    // The children together fill the cores already: a thread pool per image
    // on top only adds hand-overs (on 1000 small images with 15 children,
    // 2.6 to 3.1 s against 3.9 to 4.3 s with libvips' default of one thread
    // per core). A value the user set is kept.
    if (!std::getenv("VIPS_CONCURRENCY"))
        envStrings.emplace_back("VIPS_CONCURRENCY=" + std::to_string(request.shape.jobsEach));
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::vector<std::string>> argStrings(static_cast<std::size_t>(K));
    std::vector<std::vector<char*>> argvs(static_cast<std::size_t>(K));
    for (std::int32_t k = 0; k < K; ++k) {
        auto& a = argStrings[static_cast<std::size_t>(k)];
        a.push_back(request.program);
        a.insert(a.end(), request.arguments.begin(), request.arguments.end());
        for (const std::string& s : {std::string("--json"), std::string("--progress=none"),
                                     "--jobs=" + std::to_string(request.shape.jobsEach),
                                     "--shard=" + std::to_string(k) + "/" + std::to_string(K),
                                     "--files-from=" + listPath})
            a.push_back(s);
        for (auto& s : a) argvs[static_cast<std::size_t>(k)].push_back(s.data());
        argvs[static_cast<std::size_t>(k)].push_back(nullptr);
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listFd);
        if (devNull >= 0) ::close(devNull);
        return end;
    }
    gSignals = 0;
    gWakeFd = wake[1];
    struct sigaction handler {};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    struct sigaction previousInt {}, previousTerm {};
    sigaction(SIGINT, &handler, &previousInt);
    sigaction(SIGTERM, &handler, &previousTerm);

    const pid_t parent = ::getpid();
    std::vector<Child> children(static_cast<std::size_t>(K));
    for (std::int32_t k = 0; k < K; ++k) {
        Child& c = children[static_cast<std::size_t>(k)];
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) break;
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            break;
        }
        char* const* argv = argvs[static_cast<std::size_t>(k)].data();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Its own process group: a Ctrl-C at the terminal reaches the
            // parent alone, which passes it on once. And it ends with the
            // parent, should the parent be killed.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            if (devNull >= 0) ::dup2(devNull, 0);
            ::dup2(outPipe[1], 1);
            ::dup2(errPipe[1], 2);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        if (pid < 0) {
            ::close(outPipe[0]);
            ::close(errPipe[0]);
            break;
        }
        c.pid = pid;
        c.out = outPipe[0];
        c.err = errPipe[0];
    }
    ::close(listFd);
    if (devNull >= 0) ::close(devNull);
    end.started = std::any_of(children.begin(), children.end(), [](const Child& c) { return c.pid > 0; });
    if (!end.started) {
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        gWakeFd = -1;
        ::close(wake[0]);
        ::close(wake[1]);
        return end;
    }
    // A child that could not be started is a child lost with all its images.
    for (auto& c : children) {
        if (c.pid > 0) continue;
        c.done = true;
        c.abnormal = true;
        c.fault = "could not be started";
    }

    std::map<std::int32_t, FanOutImage> pending;
    std::int32_t next = 0;
    int signalsHandled = 0;
    bool terminated = false;  // the children were sent SIGTERM
    auto sendAll = [&](int sig) {
        if (sig == SIGTERM) terminated = true;
        for (auto& c : children)
            if (c.pid > 0 && !c.done) ::kill(c.pid, sig);
    };
    auto flush = [&]() {
        while (next < request.total) {
            if (auto it = pending.find(next); it != pending.end()) {
                onImage(it->second);
                pending.erase(it);
            } else {
                const Child& owner = children[static_cast<std::size_t>(next % K)];
                if (!owner.done) break;
                if (owner.abnormal) {
                    FanOutImage lost;
                    lost.index = next;
                    lost.lostMessage = "the worker process exporting this image " + owner.fault +
                                       " before it was done";
                    onImage(lost);
                }
            }
            ++next;
        }
    };
    auto takeLines = [&](Child& c, std::size_t k, std::string& buffer, bool isOut, bool atEnd) {
        std::size_t start = 0;
        for (;;) {
            auto nl = buffer.find('\n', start);
            std::string line;
            if (nl == std::string::npos) {
                if (!atEnd || start >= buffer.size()) break;
                line = buffer.substr(start);
                start = buffer.size();
            } else {
                line = buffer.substr(start, nl - start);
                start = nl + 1;
            }
            if (!isOut) {
                if (!isChildRunEnd(line)) onMessage(line);
                continue;
            }
            auto json = nlohmann::json::parse(line, nullptr, false);
            if (!json.is_object()) continue;  // a line cut short by a kill
            if (auto s = json.find("summary"); s != json.end()) {
                c.summarySeen = true;
                if (s->is_object() && s->value("stopped", false)) c.stopped = true;
                continue;
            }
            auto index = json.find("index");
            if (index == json.end() || !index->is_number_integer()) {
                // A path refused in the child: every child sees it, one tells it.
                if (k == 0) {
                    FanOutImage refused;
                    refused.index = -1;
                    refused.text = line;
                    refused.line = std::move(json);
                    onImage(refused);
                }
                continue;
            }
            const auto i = index->get<std::int32_t>();
            if (i < next || i >= request.total || i % K != static_cast<std::int32_t>(k)) continue;
            FanOutImage image;
            image.index = i;
            image.text = line;
            image.line = std::move(json);
            pending[i] = std::move(image);
        }
        buffer.erase(0, start);
    };

    char chunk[65536];
    for (;;) {
        if (gSignals > signalsHandled) {
            // The first signal stops every child after its image at hand; a
            // second one ends them at once.
            signalsHandled = gSignals;
            end.interrupted = true;
            sendAll(signalsHandled == 1 ? SIGTERM : SIGKILL);
        }
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, bool>> whose;
        fds.push_back({wake[0], POLLIN, 0});
        whose.emplace_back(0, false);
        for (std::size_t k = 0; k < children.size(); ++k) {
            const Child& c = children[k];
            if (c.out >= 0) {
                fds.push_back({c.out, POLLIN, 0});
                whose.emplace_back(k, true);
            }
            if (c.err >= 0) {
                fds.push_back({c.err, POLLIN, 0});
                whose.emplace_back(k, false);
            }
        }
        if (fds.size() == 1) break;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            while (::read(wake[0], chunk, sizeof chunk) > 0) {
            }
        }
        for (std::size_t f = 1; f < fds.size(); ++f) {
            if (!fds[f].revents) continue;
            auto [k, isOut] = whose[f];
            Child& c = children[k];
            int& fd = isOut ? c.out : c.err;
            std::string& buffer = isOut ? c.outBuffer : c.errBuffer;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                takeLines(c, k, buffer, isOut, false);
            } else {
                takeLines(c, k, buffer, isOut, true);
                closeFd(fd);
            }
            if (c.out < 0 && c.err < 0 && !c.done) {
                int status = 0;
                while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
                }
                c.done = true;
                const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
                // Our SIGTERM can reach a child still starting, before it
                // handles the signal: it ends having exported nothing, which
                // is how a stopped batch leaves the images it never tried.
                const bool stoppedWhileStarting =
                    terminated && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
                if (!stoppedWhileStarting && (!exitedCleanly || !c.summarySeen)) {
                    c.abnormal = true;
                    c.fault = describeEnd(status, c.summarySeen);
                    end.childFaults.push_back("the worker process for images " + std::to_string(k) + ", " +
                                              std::to_string(k + static_cast<std::size_t>(K)) + ", ... (--shard " +
                                              std::to_string(k) + "/" + std::to_string(K) + ") " + c.fault);
                }
                // A run that stopped at an image stops the batch, as in one
                // process, unless a signal did it.
                if (c.stopped && !end.interrupted && !end.stopped) {
                    end.stopped = true;
                    sendAll(SIGTERM);
                }
            }
        }
        flush();
    }
    flush();
    // After a stop, the images that were never tried have no line; what
    // came in after a gap is still handed on, in order.
    for (auto& [i, image] : pending) onImage(image);

    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    gWakeFd = -1;
    ::close(wake[0]);
    ::close(wake[1]);
    if (gSignals > signalsHandled) end.interrupted = true;
    return end;
}

}  // namespace bv::cli
