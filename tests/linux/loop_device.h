// Real block devices for tests: a sparse image file with a partition table, attached to a loop
// device with partition scanning, detached again when the test ends. Making one needs root,
// loop devices and the util-linux tools; without them `make` says why and the test skips.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

// Runs a program (no shell; the first element is looked up in PATH) with `input` on its
// standard input. Returns its exit status, or -1 when it could not be started or was killed;
// standard output and error together go to `output` when given.
inline int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                       const std::string& input = "") {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc == 0 && !input.empty()) {
        const char* p = input.data();
        std::size_t left = input.size();
        while (left > 0) {
            const ssize_t n = write(in_pipe[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    close(in_pipe[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out_pipe[0]);
    if (output) *output = text;
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline bool have_program(const std::string& name) {
    std::string out;
    return run_program({"sh", "-c", "command -v " + name}, &out) == 0;
}

// A loop device over a sparse image, partitioned by an sfdisk script.
class loop_disk {
public:
    // Creates `folder`/disk.img of `size` bytes, writes the table `sfdisk_script` describes
    // (empty: no table) and attaches it with partition scanning, waiting until the partition
    // nodes exist. Null, with `why`, when this machine cannot.
    static std::unique_ptr<loop_disk> make(const std::filesystem::path& folder,
                                           std::uint64_t size, const std::string& sfdisk_script,
                                           std::string& why) {
        if (geteuid() != 0) {
            why = "loop devices need root";
            return nullptr;
        }
        for (const char* tool : {"losetup", "sfdisk", "partx"}) {
            if (!have_program(tool)) {
                why = std::string(tool) + " is not installed";
                return nullptr;
            }
        }
        const std::filesystem::path image = folder / "disk.img";
        {
            const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
                if (fd >= 0) ::close(fd);
                why = "cannot create " + image.string();
                return nullptr;
            }
            ::close(fd);
        }
        std::string out;
        if (!sfdisk_script.empty() &&
            run_program({"sfdisk", "-q", image.string()}, &out, sfdisk_script) != 0) {
            why = "sfdisk failed: " + out;
            return nullptr;
        }
        if (run_program({"losetup", "--find", "--show", "--partscan", image.string()}, &out) !=
                0 ||
            out.rfind("/dev/loop", 0) != 0) {
            why = "no loop device: " + out;
            return nullptr;
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        std::unique_ptr<loop_disk> disk(new loop_disk(out, image));
        const std::size_t expected = count_partitions(sfdisk_script);
        // Some kernels do not scan a loop device's table on attach; partx adds what it finds.
        if (expected > 0) run_program({"partx", "-a", disk->node()}, &out);
        for (int tries = 0; tries < 200; ++tries) {
            bool all = true;
            for (std::size_t n = 1; n <= expected; ++n) {
                struct stat st {};
                if (::stat(disk->partition_node(static_cast<int>(n)).c_str(), &st) != 0 ||
                    !S_ISBLK(st.st_mode))
                    all = false;
            }
            if (all) return disk;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why = "the partition nodes of " + disk->node() + " did not appear";
        return nullptr;
    }

    ~loop_disk() {
        run_program({"losetup", "-d", dev});
        std::error_code ec;
        std::filesystem::remove(image, ec);
    }
    loop_disk(const loop_disk&) = delete;
    loop_disk& operator=(const loop_disk&) = delete;

    const std::string& node() const { return dev; }                  // "/dev/loop3"
    std::string name() const { return dev.substr(5); }               // "loop3"
    std::string partition_node(int n) const { return dev + "p" + std::to_string(n); }
    std::string partition_name(int n) const { return name() + "p" + std::to_string(n); }
    const std::filesystem::path& image_path() const { return image; }

private:
    loop_disk(std::string node, std::filesystem::path image_file)
        : dev(std::move(node)), image(std::move(image_file)) {}

    // Lines of an sfdisk script that describe a partition (they start with ',', a digit, or
    // "size=" / "start=" / "type=").
    static std::size_t count_partitions(const std::string& script) {
        std::size_t n = 0, at = 0;
        while (at < script.size()) {
            std::size_t end = script.find('\n', at);
            if (end == std::string::npos) end = script.size();
            const std::string line = script.substr(at, end - at);
            if (!line.empty() && (line[0] == ',' || (line[0] >= '0' && line[0] <= '9') ||
                                  line.rfind("size=", 0) == 0 || line.rfind("start=", 0) == 0 ||
                                  line.rfind("type=", 0) == 0))
                ++n;
            at = end + 1;
        }
        return n;
    }

    std::string dev;
    std::filesystem::path image;
};

} // namespace qv::test
