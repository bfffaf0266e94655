// disk_limit - how many small files per second this disk takes durably.
//
// The physical limit the servers' figures are read against: T threads, each
// in a directory of its own, write a file of S bytes under a temporary name,
// fsync it, rename it to its final name and fsync the directory - the steps
// a mail server takes before it answers "250". Prints files per second.
//
//   disk_limit DIR [files=10000] [threads=20] [size=10240]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: disk_limit DIR [files] [threads] [size]\n");
        return 2;
    }
    const std::string top = argv[1];
    const long files = argc > 2 ? std::atol(argv[2]) : 10000;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 20;
    const size_t size = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 10240;
    const std::string data(size, 'x');
    std::atomic<long> next{0};
    std::atomic<bool> failed{false};

    auto worker = [&](int t) {
        const std::string dir = top + "/d" + std::to_string(t);
        ::mkdir(dir.c_str(), 0700);
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd < 0) {
            failed = true;
            return;
        }
        for (long i; (i = next.fetch_add(1)) < files;) {
            const std::string tmp = dir + "/t" + std::to_string(i);
            const std::string fin = dir + "/f" + std::to_string(i);
            int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
                ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), fin.c_str()) != 0 ||
                ::fsync(dfd) != 0) {
                failed = true;
                break;
            }
        }
        ::close(dfd);
    };

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
    for (std::thread& th : pool) th.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (failed) {
        std::perror("disk_limit");
        return 1;
    }
    std::printf("%.0f\n", static_cast<double>(files) / secs);
    return 0;
}
