// Start-up: from the process start to the first painted frame of its window, to the moment its
// entry controls are ready, and the peak resident memory at the first frame, for the program and
// a bare window, run alternately in one go.
//
//   qorv-startup-bench RUNS LABEL PROGRAM BARE [REFERENCE NAME]...
//
// The clock starts just before fork(); the program prints CLOCK_MONOTONIC at its first frame and
// when its entry controls are ready, and its peak memory at the first frame
// (QORV_EXIT_AFTER_FIRST_PAINT=1, app/FirstPaint.h), and quits. Every child is given a time: one
// that paints nothing, or does not exit after its report, is killed and the run fails. The
// programs take turns, run after run; the first round (cold caches) is reported beside the
// median of the others. Prints rows of the benchmark table; with QORV_BENCH_FACTS=FILE it also
// writes the bare window's figures there for the step benchmark's memory row.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int PaintTimeoutMs = 20000; // to the report
constexpr int ExitTimeoutMs = 10000;  // from the report to the exit

struct Run {
    double firstFrameMs = 0; // process start to first frame
    double readyMs = 0;      // process start to the entry controls ready (the first frame where nothing is deferred)
    double frameRssMb = 0;   // peak resident set at the first frame
    double wholeRssMb = 0;   // peak resident set of the whole run, from wait4()
};

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long valueAfter(const std::string &text, const char *key)
{
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + std::strlen(key));
}

// Reads the child's report until "probe-done" or the deadline; false on a timeout.
bool readReport(int fd, long long deadlineNs, std::string &text)
{
    char buf[512];
    while (text.find("probe-done") == std::string::npos) {
        const long long leftMs = (deadlineNs - monotonicNs()) / 1000000;
        if (leftMs <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(leftMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return true; // closed: the report is whatever came
        text.append(buf, size_t(n));
    }
    return true;
}

// Waits for the child's exit until the deadline; false when it is still running.
bool waitForExit(pid_t pid, long long deadlineNs, int &status, rusage &usage)
{
    for (;;) {
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        if (monotonicNs() >= deadlineNs)
            return false;
        usleep(1000);
    }
}

bool runOnce(const char *program, Run &run)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    const long long start = monotonicNs();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO); // the toolkit's warnings are not ours to print
        close(out[0]);
        close(out[1]);
        setenv("QORV_EXIT_AFTER_FIRST_PAINT", "1", 1);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    const bool reported = readReport(out[0], start + PaintTimeoutMs * 1000000LL, text);
    close(out[0]);
    int status = 0;
    rusage usage{};
    const bool exited = reported && waitForExit(pid, monotonicNs() + ExitTimeoutMs * 1000000LL, status, usage);
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::fprintf(stderr, "%s: %s; killed\n", program,
                     reported ? "did not exit within 10 s of its report (a hang at exit)"
                              : "no report within 20 s (no first frame)");
        return false;
    }
    const long long painted = valueAfter(text, "first-paint-ns ");
    if (painted < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: no first frame reported (status %d)\n", program, status);
        return false;
    }
    const long long ready = valueAfter(text, "entry-ready-ns ");
    run.firstFrameMs = double(painted - start) / 1e6;
    run.readyMs = double((ready < 0 ? painted : ready) - start) / 1e6;
    run.frameRssMb = double(valueAfter(text, "first-paint-hwm-kb ")) / 1024.0;
    run.wholeRssMb = double(usage.ru_maxrss) / 1024.0; // kB
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maximum(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

struct Figures {
    std::vector<Run> runs; // warm
    Run cold;              // the first round
    std::vector<double> of(double Run::*field) const
    {
        std::vector<double> v;
        for (const Run &r : runs)
            v.push_back(r.*field);
        return v;
    }
    double med(double Run::*field) const { return median(of(field)); }
    double max(double Run::*field) const { return maximum(of(field)); }
};

// Each aim also goes to $QORV_BENCH_AIMS, for the summary table of ./bench.
void noteAim(const char *measure, const char *figure, const char *aim, bool met)
{
    const char *path = std::getenv("QORV_BENCH_AIMS");
    if (!path)
        return;
    if (FILE *file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%s\t%s\t%s\n", measure, figure, aim, met ? "yes" : "**no**");
        std::fclose(file);
    }
}

void row(const char *measure, const Figures &f, double Run::*field, double bare, const char *unit, double aim,
         const char *against = "")
{
    const double m = f.med(field);
    const double ratio = m / bare;
    const bool met = ratio <= aim;
    std::printf("| %s | %.1f %s | %.1f %s | %.1f %s | %.1f %s%s | %.2f | ≤ %.2f | %s |\n", measure, m, unit, f.max(field), unit,
                f.cold.*field, unit, bare, unit, against, ratio, aim, met ? "yes" : "**no**");
    char figure[120], aimText[80];
    std::snprintf(figure, sizeof figure, "%.1f %s = %.2f × %.1f %s%s", m, unit, ratio, bare, unit, against);
    std::snprintf(aimText, sizeof aimText, "≤ %.2f ×", aim);
    noteAim(measure, figure, aimText, met);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RUNS LABEL PROGRAM BARE [REFERENCE NAME]...\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int runs = std::max(1, std::atoi(argv[1]));
    const char *label = argv[2];
    std::vector<const char *> programs{argv[3], argv[4]};
    std::vector<const char *> names{"", ""};
    for (int i = 5; i + 1 < argc; i += 2) {
        programs.push_back(argv[i]);
        names.push_back(argv[i + 1]);
    }
    const std::size_t n = programs.size();
    std::vector<Figures> figures(n);
    for (int i = -1; i < runs; ++i) { // round -1: the cold start, reported apart
        for (std::size_t p = 0; p < n; ++p) {
            Run run;
            if (!runOnce(programs[p], run)) {
                std::printf("| start-up, %s: %s FAILED (see above) | | | | | | | **no** |\n", label, programs[p]);
                return 1;
            }
            if (i < 0)
                figures[p].cold = run;
            else
                figures[p].runs.push_back(run);
        }
    }
    const Figures &qorv = figures[0], &bare = figures[1];
    const double bareMs = bare.med(&Run::firstFrameMs), bareMb = bare.med(&Run::frameRssMb);
    char measure[200];
    std::snprintf(measure, sizeof measure, "start-up to the first frame, %s (%d runs)", label, runs);
    row(measure, qorv, &Run::firstFrameMs, bareMs, "ms", 1.05);
    // The entry controls show text: their floor is the bare window with one line of it.
    const double textMs = n > 2 ? figures[2].med(&Run::firstFrameMs) : bareMs;
    std::snprintf(measure, sizeof measure, "start-up until the entry controls are ready, %s", label);
    row(measure, qorv, &Run::readyMs, textMs, "ms", 1.1, n > 2 ? " (with one line of text)" : "");
    std::snprintf(measure, sizeof measure, "peak resident memory at the first frame, %s", label);
    row(measure, qorv, &Run::frameRssMb, bareMb, "MB", 1.1);
    std::printf("| for reference, peak resident memory of the whole run (wait4), %s | %.1f MB | %.1f MB | %.1f MB | %.1f MB | %.2f | | |\n",
                label, qorv.med(&Run::wholeRssMb), qorv.max(&Run::wholeRssMb), qorv.cold.wholeRssMb,
                bare.med(&Run::wholeRssMb), qorv.med(&Run::wholeRssMb) / bare.med(&Run::wholeRssMb));
    for (std::size_t p = 2; p < n; ++p) {
        const Figures &f = figures[p];
        const double rt = f.med(&Run::firstFrameMs), rm = f.med(&Run::frameRssMb);
        std::printf("| for reference, %s, %s: start-up / memory | %.1f ms / %.1f MB | %.1f ms / %.1f MB | %.1f ms / %.1f MB "
                    "| %.1f ms / %.1f MB | %.2f / %.2f | | |\n",
                    names[p], label, rt, rm, f.max(&Run::firstFrameMs), f.max(&Run::frameRssMb), f.cold.firstFrameMs,
                    f.cold.frameRssMb, bareMs, bareMb, rt / bareMs, rm / bareMb);
    }
    if (const char *facts = std::getenv("QORV_BENCH_FACTS")) {
        if (FILE *file = std::fopen(facts, "a")) {
            std::fprintf(file, "bare-frame-rss-mb %s %.2f\n", label, bareMb);
            std::fclose(file);
        }
    }
    return 0;
}
