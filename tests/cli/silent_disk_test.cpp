// `quarvelle-cli scan --timeout 1` over a captured machine whose first disk never answers a
// read: its device nodes are files of a FUSE file system served by the test, which answers
// everything but the reads of vda and vda1. The scan must end, log the time-out and scan vdb.
// Needs root and /dev/fuse (and the build with libfuse3); skipped otherwise. At the end the
// server fails the reads it held back and unmounts, so nothing stays blocked in the kernel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_scan.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/test_support.h"

#ifdef QV_HAVE_FUSE3
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
#endif

namespace qv {
namespace {

#ifdef QV_HAVE_FUSE3

// A folder of disk images served by a child process: inode 1 the folder, 2.. the files. Reads
// of the silent files are held, never answered, until stop(). The server is a process of its
// own because a read the kernel has handed to a server waits for the answer without regard to
// signals: were the server a thread of the test, a test that died with a read held could not
// end. The child stops when the test dies too (PR_SET_PDEATHSIG), failing the held reads.
class fuse_disks {
public:
    struct file {
        std::string name;
        std::uint64_t bytes;
        bool silent;
    };

    explicit fuse_disks(std::vector<file> files) : files(std::move(files)) {}
    ~fuse_disks() { stop(); }

    // Mounts the folder at `mount_point`; false when that is not possible here.
    bool start(const std::string& mount_point) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            return false;
        const pid_t parent = ::getpid();
        child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            // The test's death is a stop as well: SIGUSR1, held back but while waiting.
            struct sigaction quiet {};
            quiet.sa_handler = [](int) {};
            ::sigaction(SIGUSR1, &quiet, nullptr);
            sigset_t usr1;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
            if (::getppid() != parent)
                ::_exit(1);
            serve(mount_point, to_child[0], from_child[1]);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        control = to_child[1];
        answers = from_child[0];
        char ready = 0;
        return ::read(answers, &ready, 1) == 1 && ready == '1';
    }

    // Fails every held read (the blocked readers get EIO), unmounts and ends the server.
    // Returns the number of reads it had held.
    int stop() {
        if (child <= 0)
            return 0;
        ::close(control); // the server's signal to stop
        int held = 0;
        if (::read(answers, &held, sizeof held) != sizeof held)
            held = -1;
        ::close(answers);
        ::waitpid(child, nullptr, 0);
        child = 0;
        return held;
    }

private:
    [[noreturn]] void serve(const std::string& mount_point, int stop_pipe, int answer_pipe) {
        static const fuse_lowlevel_ops ops = make_ops();
        char arg0[] = "qv-silent-disks";
        char* argv[] = {arg0, nullptr};
        fuse_args args = FUSE_ARGS_INIT(1, argv);
        session = fuse_session_new(&args, &ops, sizeof ops, this);
        const bool mounted = session && fuse_session_mount(session, mount_point.c_str()) == 0;
        const char ready = mounted ? '1' : '0';
        if (::write(answer_pipe, &ready, 1) != 1 || !mounted)
            ::_exit(1);
        std::thread loop([this] { fuse_session_loop(session); });
        // Until the test closes its end of the pipe or dies (SIGUSR1 ends the wait).
        sigset_t waiting;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
        sigdelset(&waiting, SIGUSR1);
        pollfd p{stop_pipe, POLLIN, 0};
        char byte;
        while (::ppoll(&p, 1, nullptr, &waiting) > 0 && ::read(stop_pipe, &byte, 1) > 0) {
        }
        int count = 0;
        {
            std::lock_guard<std::mutex> g(lock);
            for (fuse_req_t r : held)
                fuse_reply_err(r, EIO);
            count = static_cast<int>(held.size());
            held.clear();
            stopping = true;
        }
        fuse_session_exit(session);
        fuse_session_unmount(session);
        loop.join();
        fuse_session_destroy(session);
        (void)!::write(answer_pipe, &count, sizeof count);
        ::_exit(0);
    }

    static fuse_disks& self(fuse_req_t r) {
        return *static_cast<fuse_disks*>(fuse_req_userdata(r));
    }

    struct stat attributes(fuse_ino_t ino) const {
        struct stat st {};
        st.st_ino = ino;
        if (ino == FUSE_ROOT_ID) {
            st.st_mode = S_IFDIR | 0755;
            st.st_nlink = 2;
        } else {
            st.st_mode = S_IFREG | 0644;
            st.st_nlink = 1;
            st.st_size = static_cast<off_t>(files[ino - 2].bytes);
        }
        return st;
    }
    const file* find(fuse_ino_t ino) const {
        return ino >= 2 && ino - 2 < files.size() ? &files[ino - 2] : nullptr;
    }

    static fuse_lowlevel_ops make_ops() {
        fuse_lowlevel_ops o{};
        o.lookup = [](fuse_req_t r, fuse_ino_t parent, const char* name) {
            fuse_disks& d = self(r);
            for (std::size_t i = 0; parent == FUSE_ROOT_ID && i < d.files.size(); ++i) {
                if (d.files[i].name != name)
                    continue;
                fuse_entry_param e{};
                e.ino = i + 2;
                e.attr = d.attributes(e.ino);
                fuse_reply_entry(r, &e);
                return;
            }
            fuse_reply_err(r, ENOENT);
        };
        o.getattr = [](fuse_req_t r, fuse_ino_t ino, fuse_file_info*) {
            fuse_disks& d = self(r);
            if (ino != FUSE_ROOT_ID && !d.find(ino)) {
                fuse_reply_err(r, ENOENT);
                return;
            }
            const struct stat st = d.attributes(ino);
            fuse_reply_attr(r, &st, 0);
        };
        o.open = [](fuse_req_t r, fuse_ino_t ino, fuse_file_info* fi) {
            if (!self(r).find(ino)) {
                fuse_reply_err(r, EISDIR);
                return;
            }
            fi->direct_io = 1; // every read reaches the server: none is answered from a cache
            fuse_reply_open(r, fi);
        };
        o.read = [](fuse_req_t r, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
            fuse_disks& d = self(r);
            const file* f = d.find(ino);
            if (f && f->silent) {
                std::lock_guard<std::mutex> g(d.lock);
                if (!d.stopping) {
                    d.held.push_back(r);
                    return;
                }
            }
            const std::uint64_t end = f ? f->bytes : 0;
            const std::uint64_t from =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(off), end);
            const std::vector<char> zeros(std::min<std::uint64_t>(size, end - from));
            fuse_reply_buf(r, zeros.data(), zeros.size());
        };
        return o;
    }

    std::vector<file> files;
    pid_t child = 0;
    int control = -1, answers = -1; // the parent's ends of the pipes
    // The server's state, in the child.
    fuse_session* session = nullptr;
    std::mutex lock;
    std::vector<fuse_req_t> held;
    bool stopping = false;
};

void add_disk(const test::fake_tree& t, const std::string& dir, const std::string& name,
              const std::string& dev) {
    t.attr(dir + "/dev", dev);
    t.attr(dir + "/size", "1048576"); // 512 MiB
    t.attr(dir + "/removable", "0");
    t.attr(dir + "/ro", "0");
    t.attr(dir + "/queue/logical_block_size", "512");
    t.link("/sys/block/" + name, ".." + dir.substr(4));
    t.attr(dir + "/" + name + "1/partition", "1");
    t.attr(dir + "/" + name + "1/start", "2048");
    t.attr(dir + "/" + name + "1/size", "1046528");
    t.attr(dir + "/" + name + "1/dev",
           dev.substr(0, dev.find(':')) + ":" +
               std::to_string(std::stoi(dev.substr(dev.find(':') + 1)) + 1));
}

#endif

TEST(SilentDiskScan, ScanEndsAndGoesOnPastADiskWhoseReadsNeverAnswer) {
#ifndef QV_HAVE_FUSE3
    GTEST_SKIP() << "built without libfuse3";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a FUSE file system needs root";
    const int probe = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << "no /dev/fuse: " << std::strerror(errno);
    ::close(probe);

    test::fake_tree t;
    add_disk(t, "/sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda", "vda", "254:0");
    add_disk(t, "/sys/devices/pci0000:00/0000:00:05.0/virtio2/block/vdb", "vdb", "254:16");
    t.folder("/dev");
    fuse_disks disks({{"vda", 1048576ull * 512, true},
                      {"vda1", 1046528ull * 512, true},
                      {"vdb", 1048576ull * 512, false},
                      {"vdb1", 1046528ull * 512, false}});
    if (!disks.start(t.host("/dev").string()))
        GTEST_SKIP() << "the FUSE file system could not be mounted here";

    test::env_guard root("QUARVELLE_SYSROOT");
    setenv("QUARVELLE_SYSROOT", t.root_str().c_str(), 1);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = run_scan_command({"--timeout", "1"}, out, err);
    const std::string log = test::drain(out);
    const std::string errors = test::drain(err);
    const int held = disks.stop(); // before any assertion can end the test

    // The silent disk is named with what would help, and the exit status says a command to it
    // failed.
    EXPECT_EQ(code, 4) << errors;
    EXPECT_EQ(errors, "/dev/vda (\\\\.\\PhysicalDrive0): 1 command got no answer in time: Timer "
                      "expired (error 121); check the drive, its cable and its power, or allow "
                      "more time with --timeout\n");
    EXPECT_GE(held, 1);
    const std::size_t vda1 = log.find("\\\\?\\vda1\\");
    ASSERT_NE(vda1, std::string::npos) << log;
    EXPECT_NE(log.find("GetVolumeInformation() failed with 121", vda1), std::string::npos) << log;
    // The other disk and its volume were scanned after the silent one.
    EXPECT_NE(log.find("\\\\?\\vdb1\\"), std::string::npos) << log;
    EXPECT_NE(log.find("Storage stack"), std::string::npos) << log;
#endif
}

} // namespace
} // namespace qv
