// Start-up: from the process start to the first painted frame of its window, and the peak
// resident memory, for the program and a bare window, run alternately in one go.
//
//   qorv-startup-bench RUNS LABEL PROGRAM BARE [REFERENCE NAME]...
//
// The clock starts just before fork(); the program prints CLOCK_MONOTONIC at its first frame
// (QORV_EXIT_AFTER_FIRST_PAINT=1) and quits; wait4() gives the peak RSS. The programs take turns,
// run after run; one warm-up round is left out. Prints rows of the benchmark table: the program
// against the bare window, then each reference against the bare window.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run {
    double ms = 0;    // process start to first frame
    double rssMb = 0; // peak resident set
};

volatile sig_atomic_t timedOut = 0;

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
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
    char buf[512];
    timedOut = 0;
    alarm(20); // a program that never paints is killed, not waited for
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, size_t(n));
            const std::size_t at = text.find("first-paint-ns ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                break; // whatever the program may have started keeps the pipe open: not waited for
        } else if (n < 0 && errno == EINTR && !timedOut) {
            continue;
        } else {
            break;
        }
    }
    alarm(0);
    if (timedOut)
        kill(pid, SIGKILL);
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const std::size_t at = text.find("first-paint-ns ");
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: no first frame reported (status %d)\n", program, status);
        return false;
    }
    const long long painted = std::atoll(text.c_str() + at + 15);
    run.ms = double(painted - start) / 1e6;
    run.rssMb = double(usage.ru_maxrss) / 1024.0; // kB
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maximum(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RUNS LABEL PROGRAM BARE [REFERENCE NAME]...\n", argv[0]);
        return 2;
    }
    struct sigaction onAlarm {};
    onAlarm.sa_handler = [](int) { timedOut = 1; }; // interrupts the read (no SA_RESTART)
    sigaction(SIGALRM, &onAlarm, nullptr);
    const int runs = std::max(1, std::atoi(argv[1]));
    const char *label = argv[2];
    std::vector<const char *> programs{argv[3], argv[4]};
    std::vector<const char *> names{"", ""};
    for (int i = 5; i + 1 < argc; i += 2) {
        programs.push_back(argv[i]);
        names.push_back(argv[i + 1]);
    }
    const std::size_t n = programs.size();
    std::vector<std::vector<double>> ms(n), rss(n);
    for (int i = -1; i < runs; ++i) { // run -1 warms the caches up and is not counted
        for (std::size_t p = 0; p < n; ++p) {
            Run run;
            if (!runOnce(programs[p], run))
                return 1;
            if (i >= 0) {
                ms[p].push_back(run.ms);
                rss[p].push_back(run.rssMb);
            }
        }
    }
    const double bareMs = median(ms[1]), bareMb = median(rss[1]);
    const double t = median(ms[0]), m = median(rss[0]);
    std::printf("| start-up to the first frame, %s (median of %d runs) | %.1f ms | %.1f ms | %.1f ms | %.2f | ≤ 1.2 | %s |\n",
                label, runs, t, maximum(ms[0]), bareMs, t / bareMs, t / bareMs <= 1.2 ? "yes" : "**no**");
    std::printf("| peak resident memory, %s | %.1f MB | %.1f MB | %.1f MB | %.2f | ≤ 1.3 | %s |\n", label, m,
                maximum(rss[0]), bareMb, m / bareMb, m / bareMb <= 1.3 ? "yes" : "**no**");
    for (std::size_t p = 2; p < n; ++p) {
        const double rt = median(ms[p]), rm = median(rss[p]);
        std::printf("| for reference, %s, %s: start-up / memory | %.1f ms / %.1f MB | %.1f ms / %.1f MB | %.1f ms / %.1f MB "
                    "| %.2f / %.2f | | |\n",
                    names[p], label, rt, rm, maximum(ms[p]), maximum(rss[p]), bareMs, bareMb, rt / bareMs, rm / bareMb);
    }
    return 0;
}
