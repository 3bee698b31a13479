// The system root of the Linux back end: every read lands inside the root whatever links the
// tree holds, and the attribute helpers' answers and errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/system_paths.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using test::fake_tree;

using test::env_guard;

// An empty root stands for the running system, so host_path hands paths back unchanged, and "/"
// reduces to that same empty string. Trailing slashes are dropped too, so the host path is the
// root directly followed by the system path, with no doubled slash.
TEST(SystemPathsTest, RootComesFromSetterOrEnvironment) {
    system_paths live;
    EXPECT_EQ(live.system_root(), "");
    EXPECT_EQ(live.host_path("/sys/block"), "/sys/block");

    system_paths slash("/");
    EXPECT_EQ(slash.system_root(), "");

    system_paths p;
    p.set_system_root("/captured/tree//");
    EXPECT_EQ(p.system_root(), "/captured/tree");
    EXPECT_EQ(p.host_path("/proc/self/mountinfo"), "/captured/tree/proc/self/mountinfo");

    // A relative root is fixed against the working folder when it is set.
    p.set_system_root("rel");
    EXPECT_EQ(p.system_root(), (std::filesystem::current_path() / "rel").string());

    env_guard keep("QUARVELLE_SYSROOT");
    ::setenv("QUARVELLE_SYSROOT", "/from/env", 1);
    EXPECT_EQ(system_paths::from_environment().system_root(), "/from/env");
    ::unsetenv("QUARVELLE_SYSROOT");
    // The variable is read on each call, not kept from the first one: after unsetenv the same
    // function gives an empty root again.
    EXPECT_EQ(system_paths::from_environment().system_root(), "");
}

TEST(SystemPathsTest, OnlySystemTreesAreAccepted) {
    // The match goes by whole path components: "/sys" itself counts, while "/system" shares its
    // first four characters and does not. Below /run the udev folder is accepted and /run/user is
    // not.
    EXPECT_TRUE(is_system_tree_path("/sys"));
    EXPECT_TRUE(is_system_tree_path("/dev/sda"));
    EXPECT_TRUE(is_system_tree_path("/run/udev/data/b8:0"));
    EXPECT_FALSE(is_system_tree_path("/system"));
    EXPECT_FALSE(is_system_tree_path("/run/user"));
    EXPECT_FALSE(is_system_tree_path("sys/block"));
    EXPECT_FALSE(is_system_tree_path("/etc/passwd"));

    system_paths p("/r");
    // The text of the failed condition is compared, so renaming the parameter or rewording the
    // assertion in host_path or resolve breaks these checks.
    EXPECT_EQ(test::failed_assertion([&] { (void)p.host_path("/etc/passwd"); }),
              "is_system_tree_path(system_path)");
    int error = 0;
    EXPECT_EQ(test::failed_assertion([&] { (void)p.resolve("relative/sys", error); }),
              "is_system_tree_path(system_path)");
}

// Links of every shape stay inside the root: relative ones as sysfs makes them, absolute ones
// (a tree copied with absolute links), ones that climb above the root, and plain "..".
TEST(SystemPathsTest, LinksAreFollowedInsideTheRoot) {
    fake_tree t;
    t.attr("/sys/devices/pci0000:00/0000:00:17.0/host0/block/sda/size", "100");
    // The target counts from the folder that holds the link: ".." from /sys/block is /sys, which
    // gives /sys/devices/...
    t.link("/sys/block/sda", "../devices/pci0000:00/0000:00:17.0/host0/block/sda");
    t.attr("/sys/devices/qv-absolute/block/vda/size", "200");
    t.link("/sys/block/vda", "/sys/devices/qv-absolute/block/vda");
    t.attr("/etc/hostname", "inside");
    // There are far more ".." here than the two levels above the link. The surplus ones stop at
    // the root, so the target is the tree's own /etc and not the host's.
    t.link("/sys/block/xvda", "../../../../../../../../../../etc");
    t.link("/sys/loop_a", "loop_b");
    t.link("/sys/loop_b", "loop_a");

    const system_paths p(t.root_str());
    int error = 0;
    EXPECT_EQ(p.resolve("/sys/block/sda", error),
              "/sys/devices/pci0000:00/0000:00:17.0/host0/block/sda");
    EXPECT_EQ(p.read_attribute("/sys/block/sda/size"), "100");
    EXPECT_EQ(p.resolve("/sys/block/vda", error), "/sys/devices/qv-absolute/block/vda");
    EXPECT_EQ(p.read_attribute("/sys/block/vda/size"), "200");
    EXPECT_EQ(p.resolve("/sys/block/xvda", error), "/etc");
    EXPECT_EQ(p.read_attribute("/sys/block/xvda/hostname"), "inside");
    // Only the start of the path as given has to name a system tree. This one starts with /sys and
    // then leads to /etc inside the root, although "/etc/passwd" given directly is refused.
    EXPECT_EQ(p.read_attribute("/sys/../../../../etc/hostname"), "inside");
    // With the link followed first, two ".." lead from .../host0/block/sda up to .../host0, and
    // "block/./sda" leads back down to the same folder.
    EXPECT_EQ(p.resolve("/sys/block/sda/../../block/./sda", error),
              "/sys/devices/pci0000:00/0000:00:17.0/host0/block/sda");

    for (const char* path : {"/sys/block/sda/size", "/sys/block/xvda/../../../x",
                             "/sys/missing/../../../../x", "/proc/../../..", "/dev/sda"}) {
        const std::string host = p.host_path(path);
        // rfind from position 0 is a prefix test. The added slash keeps out a neighbouring folder
        // whose name merely begins like the root's, and it must be there even for
        // "/proc/../../..", which climbs to the root itself.
        EXPECT_EQ(host.rfind(t.root_str() + "/", 0), 0u) << path << " -> " << host;
    }

    EXPECT_EQ(p.resolve("/sys/loop_a", error), std::nullopt);
    EXPECT_EQ(error, ELOOP);
    // host_path has no error argument, so a loop shows as an empty string. read_attribute then
    // reports ENOENT for it, where resolve says ELOOP.
    EXPECT_EQ(p.host_path("/sys/loop_a/x"), "");
    EXPECT_EQ(p.read_attribute("/sys/loop_a/x", error), std::nullopt);
    EXPECT_EQ(error, ENOENT);

    EXPECT_EQ(p.resolve("/sys/block/nothing", error), std::nullopt);
    EXPECT_EQ(error, ENOENT);
}

TEST(SystemPathsTest, AttributesAreTrimmedAndFailuresCarryTheErrno) {
    fake_tree t;
    t.attr("/sys/block/sda/device/vendor", "  ATA     ");
    t.attr("/sys/block/sda/empty", "");
    // This size is over the default read limit, hence EFBIG in the table below, and under the
    // 80000 passed explicitly at the end.
    t.attr("/sys/block/sda/big", std::string(70000, 'x'));
    t.folder("/sys/block/sda/queue");
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here. The
    // read has to answer EINVAL without hanging.
    ASSERT_EQ(::mkfifo(t.host("/sys/block/sda/fifo").c_str(), 0600), 0);
    // The length is given because the first byte is a NUL, at which a string built from the bare
    // literal would end. read_bytes must return all eight bytes untrimmed.
    test::write_file(t.host("/sys/block/sda/inquiry"), std::string("\0\x01 raw \n", 8));

    const system_paths p(t.root_str());
    int error = 0;
    EXPECT_EQ(p.read_attribute("/sys/block/sda/device/vendor", error), "ATA");
    // An empty attribute is a successful read of "", distinct from the nullopt of a failure.
    EXPECT_EQ(p.read_attribute("/sys/block/sda/empty", error), "");
    EXPECT_EQ(p.read_bytes("/sys/block/sda/inquiry", error), std::string("\0\x01 raw \n", 8));

    struct failure {
        const char* path;
        int error;
    };
    for (const failure& f :
         {failure{"/sys/block/sda/missing", ENOENT}, failure{"/sys/block/sda/queue", EISDIR},
          failure{"/sys/block/sda/fifo", EINVAL}, failure{"/sys/block/sda/big", EFBIG},
          failure{"/sys/block/sda/device/vendor/x", ENOTDIR}}) {
        // Cleared for each row, so an errno left by the row before cannot satisfy the check.
        error = 0;
        EXPECT_EQ(p.read_attribute(f.path, error), std::nullopt) << f.path;
        EXPECT_EQ(error, f.error) << f.path;
    }
    EXPECT_EQ(p.read_attribute("/sys/block/sda/big", error, 80000)->size(), 70000u);
}

TEST(SystemPathsTest, NumbersAreStrictUnsignedDecimals) {
    fake_tree t;
    struct row {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // 18446744073709551615 is the largest 64-bit value. One more must give nullopt and not wrap to
    // 0, and an empty text is no number either.
    const row rows[] = {{"512", 512},
                        {"0", 0},
                        {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", std::nullopt},
                        {"-1", std::nullopt},
                        {"+1", std::nullopt},
                        {"12abc", std::nullopt},
                        {"8:0", std::nullopt},
                        {"", std::nullopt}};
    // The row's position names its file: "512" is in /sys/n/0 and the empty text in /sys/n/8. Both
    // loops must therefore start at 0 and walk the rows in the same order.
    int i = 0;
    for (const row& r : rows)
        t.attr("/sys/n/" + std::to_string(i++), r.text);
    const system_paths p(t.root_str());
    i = 0;
    for (const row& r : rows)
        EXPECT_EQ(p.read_number("/sys/n/" + std::to_string(i++)), r.value) << r.text;
    EXPECT_EQ(p.read_number("/sys/n/missing"), std::nullopt);
}

TEST(SystemPathsTest, DirectoriesAreListedSortedWithoutDots) {
    fake_tree t;
    t.attr("/sys/block/sdb/size", "1");
    t.attr("/sys/block/sda/size", "1");
    // Nothing in this test creates the link's target; the name must be listed all the same.
    t.link("/sys/block/dm-0", "../devices/virtual/block/dm-0");
    const system_paths p(t.root_str());
    int error = 0;
    EXPECT_EQ(p.list_directory("/sys/block", error),
              (std::vector<std::string>{"dm-0", "sda", "sdb"}));
    EXPECT_EQ(p.list_directory("/sys/class", error), std::nullopt);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(p.list_directory("/sys/block/sda/size", error), std::nullopt);
    EXPECT_EQ(error, ENOTDIR);
}

// What a scan reads of one tree, captured, reads the same from the copy: attributes through the
// relative links sysfs uses, resolved paths, folder listings with their links, device nodes.
TEST(SystemPathsTest, CaptureReplaysTheSameReads) {
    fake_tree t;
    const std::string dev = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    t.attr(dev + "/model", "HARNESS SATA HDD");
    t.attr(dev + "/unread", "never read, never copied");
    t.attr(dev + "/block/sda/size", "2097152");
    // From .../0:0:0:0/block/sda three ".." reach target0:0:0, and 0:0:0:0 below it is the SCSI
    // device folder again.
    t.link(dev + "/block/sda/device", "../../../0:0:0:0");
    t.link("/sys/block/sda", "../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda");
    t.attr("/dev/sda", "");

    test::scratch_dir copy;
    system_paths live(t.root_str());
    // Must come before the reads below, since the copy is filled by what is read through this
    // object.
    live.set_capture_folder(copy.str() + "/");
    int error = 0;
    const auto names = live.list_directory("/sys/block", error);
    ASSERT_TRUE(names);
    const auto model = live.read_attribute("/sys/block/sda/device/model");
    const auto size = live.read_number("/sys/block/sda/size");
    const auto where = live.resolve("/sys/block/sda/device", error);
    live.note_device_node("/dev/sda");

    const system_paths replay(copy.str());
    EXPECT_EQ(replay.list_directory("/sys/block", error), names);
    EXPECT_EQ(replay.read_attribute("/sys/block/sda/device/model"), model);
    EXPECT_EQ(replay.read_number("/sys/block/sda/size"), size);
    EXPECT_EQ(replay.resolve("/sys/block/sda/device", error), where);
    // Pins the value itself, because two failed lookups would also compare equal.
    EXPECT_EQ(where, dev);
    EXPECT_TRUE(std::filesystem::is_regular_file(copy.path() / "dev/sda"));
    // substr(1) drops the leading slash; joining an absolute path with operator/ would discard the
    // copy folder.
    EXPECT_FALSE(std::filesystem::exists(copy.path() / dev.substr(1) / "unread"));
    // The links are copied as links, with their relative targets.
    EXPECT_TRUE(std::filesystem::is_symlink(copy.path() / "sys/block/sda"));
}

} // namespace
} // namespace qv
