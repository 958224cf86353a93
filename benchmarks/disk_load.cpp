// The disk under load, for the step benchmark: another program appending to a file of its own
// and syncing after every piece, as a build or a database beside the test would, until it is
// stopped. Prints the pieces synced per second when it ends.
//
//   qorv-disk-load FOLDER [PIECE_KB]     (default 256 KB; the file is cut back every 64 MB)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> stop{false};

void onSignal(int) { stop = true; }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [PIECE_KB]\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/disk-load.bin";
    const long pieceKb = argc > 2 ? std::max(1L, std::atol(argv[2])) : 256;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    const std::vector<char> piece(std::size_t(pieceKb) * 1024, 'x');
    constexpr off_t CutAt = off_t(64) << 20;
    off_t size = 0;
    long synced = 0;
    const auto start = std::chrono::steady_clock::now();
    while (!stop) {
        if (::write(fd, piece.data(), piece.size()) != ssize_t(piece.size()))
            break;
        size += off_t(piece.size());
        if (::fdatasync(fd) != 0)
            break;
        ++synced;
        if (size >= CutAt) {
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                break;
            size = 0;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    ::unlink(path.c_str());
    std::fprintf(stderr, "disk load: %ld pieces of %ld KB synced in %.1f s (%.0f per second)\n", synced, pieceKb, secs,
                 secs > 0 ? double(synced) / secs : 0.0);
    return 0;
}
