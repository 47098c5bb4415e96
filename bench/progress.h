// Phase lines and progress figures for the benchmark programs. A long phase shows a
// counter rewritten in place on a terminal, and a plain line every 10 s otherwise, so that
// a run piped into a log never stays quiet long enough to look hung.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

namespace mirbex::bench {

inline bool on_terminal() {
    static const bool tty = ::isatty(STDOUT_FILENO) == 1;
    return tty;
}

// One line as a phase starts, written at once even when stdout is a pipe.
[[gnu::format(printf, 1, 2)]] inline void phase(const char* fmt, ...) {
    std::fputs("-- ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// True when `flag` is among the arguments: the sizes of a program depend on it, and its own
// size flags, read afterwards, override them.
inline bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], flag)) return true;
    return false;
}

// Items done out of a known total, shown by a thread of its own so that the figure keeps
// coming even while one item takes long. step() may be called from any thread.
class Progress {
public:
    Progress(const char* what, size_t total) : what_(what), total_(total) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { finish(); }

    void step(size_t n = 1) { done_.fetch_add(n, std::memory_order_relaxed); }

    // Stops the figure and clears it from the terminal line, before the phase prints its
    // results. Called by the thread that made the progress.
    void finish() {
        if (!printer_.joinable()) return;
        printer_.request_stop();
        printer_.join();
        if (shown_ && on_terminal()) {
            std::fputs("\r\033[K", stdout);
            std::fflush(stdout);
        }
    }

private:
    void show(std::stop_token stop) {
        const auto every = on_terminal() ? std::chrono::milliseconds(250) : std::chrono::milliseconds(10000);
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock lock(m);
        while (!wake.wait_for(lock, stop, every, [&] { return stop.stop_requested(); })) {
            const size_t done = done_.load(std::memory_order_relaxed);
            const double pct = total_ ? 100.0 * static_cast<double>(done) / static_cast<double>(total_) : 100.0;
            std::printf(on_terminal() ? "\r  %s: %zu/%zu (%.0f%%, %.0f s)\033[K" : "  %s: %zu/%zu (%.0f%%, %.0f s)\n",
                        what_, done, total_, pct, std::chrono::duration<double>(Clock::now() - start_).count());
            std::fflush(stdout);
            shown_ = true;
        }
    }

    using Clock = std::chrono::steady_clock;
    const char* what_;
    size_t total_;
    std::atomic<size_t> done_{0};
    Clock::time_point start_ = Clock::now();
    bool shown_ = false;  // written by the printer, read after it is joined
    std::jthread printer_{[this](std::stop_token stop) { show(stop); }};  // last: starts once the rest is set
};

}  // namespace mirbex::bench
