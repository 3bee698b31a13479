// The kernel trace: what a fake kernel answered to an ioctl, an SG_IO command and an NVMe admin
// command is recorded with the node it went to, and the replay gives the same answers to the
// same questions on the same node, and nothing (ENOTTY, a miss) to any other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <linux/nvme_ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/kernel_trace.h"
#include "platform/sim/trace_format.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// Owns one read-only descriptor for a scope. A failed open leaves fd at -1, which the destructor
// skips. Use it as a named local and don't copy it: each copy would close the same descriptor
// number.
class fd_guard {
public:
    explicit fd_guard(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~fd_guard() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// A fake kernel: a disk of 1 GiB, an INQUIRY answered with CHECK CONDITION and sense, an
// Identify that fills its buffer.
linux_kernel_calls fake_kernel() {
    linux_kernel_calls k;
    // Failure comes back as the errno value itself, not as -1 with errno set, so callers compare
    // the return value with ENOTTY directly. The descriptor is ignored, which lets plain files
    // stand in for devices.
    k.ioctl = [](int, unsigned long request, void* arg) {
        if (request == NVME_IOCTL_ADMIN_CMD) {
            auto* cmd = static_cast<nvme_admin_cmd*>(arg);
            // The command carries its buffer as an integer address. All data_len bytes are
            // written, so the caller must own at least that many.
            std::memset(reinterpret_cast<void*>(cmd->addr), 0x33, cmd->data_len);
            cmd->result = 7;
            return 0;
        }
        if (request != BLKGETSIZE64)
            return ENOTTY;
        const std::uint64_t bytes = 1ull << 30;
        std::memcpy(arg, &bytes, sizeof bytes);
        return 0;
    };
    // Nothing here checks the caller's sizes: the sense buffer must hold 4 bytes and the data
    // buffer 16. ask() gives 32 and 36.
    k.sg = [](int, sg_io_hdr& h) {
        h.status = 0x02;
        h.driver_status = 0x08;
        h.host_status = 0;
        static const std::uint8_t sense[] = {0x72, 0x01, 0x00, 0x1D};
        std::memcpy(h.sbp, sense, sizeof sense);
        h.sb_len_wr = sizeof sense;
        std::memset(h.dxferp, 0x5A, 16);
        // The residue is what was asked for but not delivered: for ask()'s 36 bytes it is 36 - 16
        // = 20. The cast comes before the subtraction to keep the arithmetic signed.
        h.resid = static_cast<int>(h.dxfer_len) - 16;
        return 0;
    };
    return k;
}

// Holds what the three questions returned, so that a live run and a replay compare in one step.
// The defaulted equality takes in a newly added field by itself. Buffers start zeroed, so bytes
// the kernel leaves alone, such as data[16] to data[35], compare equal too.
struct answers {
    int size_rc = 0;
    std::uint64_t size = 0;
    int sg_rc = 0;
    unsigned char status = 0, sense_len = 0;
    std::array<std::uint8_t, 32> sense{};
    std::array<std::uint8_t, 36> data{};
    int resid = 0;
    int nvme_rc = 0;
    std::uint32_t nvme_result = 0;
    std::vector<std::uint8_t> identify;
    bool operator==(const answers&) const = default;
};

// Puts the same three questions in the same order on each call: size, SG_IO, NVMe admin. Return
// codes are kept rather than asserted, so it also serves for a node where all of them fail.
answers ask(const linux_kernel_calls& k, int fd) {
    answers a;
    a.size_rc = k.ioctl(fd, BLKGETSIZE64, &a.size);
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    sg_io_hdr h{};
    h.interface_id = 'S';
    h.cmdp = cdb;
    h.cmd_len = sizeof cdb;
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = a.data.data();
    h.dxfer_len = a.data.size();
    h.sbp = a.sense.data();
    h.mx_sb_len = a.sense.size();
    h.timeout = 30000;
    a.sg_rc = k.sg(fd, h);
    a.status = h.status;
    a.sense_len = h.sb_len_wr;
    a.resid = h.resid;
    // Sized before its address is taken below, since assign allocates. The buffer is new in each
    // call, so its address may differ between recording and replay.
    a.identify.assign(4096, 0);
    nvme_admin_cmd cmd{};
    cmd.opcode = 0x06;
    cmd.cdw10 = 1;
    cmd.addr = reinterpret_cast<std::uintptr_t>(a.identify.data());
    cmd.data_len = 4096;
    a.nvme_rc = k.ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    a.nvme_result = cmd.result;
    return a;
}

TEST(KernelTrace, ReplayAnswersWhatWasRecorded) {
    test::scratch_dir dir;
    const std::string disk = (dir / "sda").string();
    const std::string other = (dir / "sdb").string();
    test::write_file(disk, "");
    test::write_file(other, "");
    const std::string trace = (dir / "kernel.jsonl").string();

    answers live;
    {
        std::FILE* f = std::fopen(trace.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        kernel_trace_recorder recorder(f);
        const fd_guard d(disk);
        live = ask(recorder.wrap(fake_kernel()), d.fd);
        EXPECT_TRUE(recorder.ok());
        // Closing flushes the buffered lines to disk, which must happen before the trace is loaded
        // by path below.
        std::fclose(f);
    }
    // Equality with the replay alone would also hold if both runs had failed alike, so the live
    // answers are checked first. Byte 4095 is the last one, showing that the whole buffer was
    // filled.
    EXPECT_EQ(live.size, 1ull << 30);
    EXPECT_EQ(live.identify[4095], 0x33);

    std::unique_ptr<kernel_trace_replay> replay;
    std::string error;
    // The root is taken off the node paths, as for a captured tree.
    ASSERT_TRUE(load_kernel_trace(trace, "", replay, error)) << error;
    const fd_guard d(disk);
    EXPECT_EQ(ask(replay->calls(), d.fd), live);
    EXPECT_EQ(replay->misses(), std::vector<std::string>{});

    // Each line answers once; the same questions again, or on another node, are misses.
    const fd_guard o(other);
    const answers none = ask(replay->calls(), o.fd);
    EXPECT_EQ(none.size_rc, ENOTTY);
    EXPECT_EQ(none.sg_rc, ENOTTY);
    EXPECT_EQ(none.nvme_rc, ENOTTY);
    EXPECT_EQ(replay->misses().size(), 3u);
}

TEST(KernelTrace, LoadRefusesWhatIsNotAKernelTrace) {
    test::scratch_dir dir;
    // Each row gets further than the one before: no header, a wrong header, a bad second line,
    // then a JSON object lacking fields. The second string need only occur somewhere in the error.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"{\"trace\":\"quarvelle-system-trace\",\"version\":1}\n", "not a kernel trace"},
        {"{\"trace\":\"quarvelle-kernel-trace\",\"version\":1}\nnot json\n", "not a JSON object"},
        {"{\"trace\":\"quarvelle-kernel-trace\",\"version\":1}\n{\"rc\":0}\n", "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = (dir / "t.jsonl").string();
        test::write_file(path, c.text);
        std::unique_ptr<kernel_trace_replay> replay;
        std::string error;
        EXPECT_FALSE(load_kernel_trace(path, "", replay, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(replay, nullptr);
    }
}

TEST(KernelTrace, LoadRefusesFifosDevicesAndHugeFilesPromptly) {
    test::scratch_dir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<kernel_trace_replay> replay;
    std::string error;
    // Starts as true so that the later check for false also proves the call returned and stored
    // its result. Opening a FIFO for reading normally blocks until a writer appears.
    bool loaded = true;
    EXPECT_TRUE(test::returns_without_a_writer(
        fifo, [&] { loaded = load_kernel_trace(fifo, "", replay, error); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, fifo + ": not a regular file");

    const std::string big = (dir / "big").string();
    test::write_file(big, "");
    // Extends the empty file to one byte past the limit without writing that much data from the
    // test.
    std::filesystem::resize_file(big, trace_size_limit + 1);
    EXPECT_FALSE(load_kernel_trace(big, "", replay, error));
    EXPECT_EQ(error, big + ": larger than 64 MiB");
    EXPECT_EQ(replay, nullptr);
}

// A recorded NVMe answer whose result is not a number answers with result 0 instead of
// throwing out of the back end's door.
TEST(KernelTrace, AMalformedResultIsZeroNotAnException) {
    nvme_admin_cmd cmd{};
    // The question is the hex of the command's raw bytes, taken while every field is still zero.
    const std::string question =
        trace_hex({reinterpret_cast<const std::uint8_t*>(&cmd), sizeof cmd});
    std::unique_ptr<kernel_trace_replay> replay;
    std::string error;
    ASSERT_TRUE(parse_kernel_trace("{\"trace\":\"quarvelle-kernel-trace\",\"version\":1}\n"
                                   "{\"kind\":\"nvme\",\"node\":\"/dev/null\",\"cmd\":\"" +
                                       question + "\",\"rc\":0,\"result\":\"x\"}\n",
                                   "t", "", replay, error))
        << error;
    const fd_guard null("/dev/null");
    // Set after the question was built, so the 0 expected below can only have been written by the
    // replay. The match must also hold although this field now differs from the recorded bytes.
    cmd.result = 7;
    EXPECT_EQ(replay->calls().ioctl(null.fd, NVME_IOCTL_ADMIN_CMD, &cmd), 0);
    EXPECT_EQ(cmd.result, 0u);
    EXPECT_EQ(replay->misses(), std::vector<std::string>{});
}

} // namespace
} // namespace qv
