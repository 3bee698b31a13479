// The crash reporter: its texts and facts, and whole crashes of a child process that fails on
// purpose, with the browser replaced by a stand-in that records the address it was given.
#include "online/crash_reporter.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "online/crash_text.h"
#include "tests/test_support.h"

// These tests check the crash reporter at two levels. The CrashText and CrashFacts tests call its
// formatting helpers directly, on fixed buffers and chosen inputs. The Crash fixture goes further:
// it starts a child program in a named failure mode, waits for it to end, then reads back the
// crash text, the recorded browser arguments and the error output. The child is steered through
// its environment, which names the temporary folder, the service address, the prepared answer and
// a search path where a fake xdg-open comes first.
extern char** environ;

namespace qv {
namespace {

// The bias is in minutes and has the opposite sign of the zone it prints. Part hours are cut
// toward zero, not rounded: 210 is minus three and a half hours and prints UTC-3, while -330
// prints UTC+5.
TEST(CrashText, HeaderWithTheStandardBiasInWholeHours) {
    system_time t;
    t.year = 2016, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9, t.milliseconds = 42;
    struct row {
        std::int32_t bias;
        const char* zone;
    } rows[] = {{-60, "(UTC+1)"}, {210, "(UTC-3)"}, {0, "(UTC+0)"}, {-330, "(UTC+5)"}, {-600, "(UTC+10)"}};
    for (const row& r : rows) {
        char buffer[128];
        fixed_text out(buffer, sizeof buffer);
        format_crash_header(out, t, r.bias);
        EXPECT_EQ(std::string(out.c_str()),
                  std::string("2016.03.05 14:07:09.042 ") + r.zone + "\r\n        -- crash/assert --\r\n");
    }
    const system_time c = civil_time(1457186829, 42); // 2016-03-05 14:07:09 UTC
    EXPECT_EQ(c.year, 2016);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour, 14);
    EXPECT_EQ(c.minute, 7);
    EXPECT_EQ(c.second, 9);
    EXPECT_EQ(civil_time(951782400, 0).day, 29); // 2000-02-29
    // One second before the epoch must land in 1969, so the division into days has to round down
    // for negative times.
    EXPECT_EQ(civil_time(-1, 0).year, 1969);
}

TEST(CrashText, ModuleAndFrameTexts) {
    // The module covers 0x10000000 up to, but not including, 0x10050000. A frame inside prints in
    // braces as its distance from the base, so 0x10012345 becomes {12345} and the base itself {0}.
    // The end address 0x10050000 already counts as outside and prints in full.
    crash_module m{true, 0, 0x10000000, 0x50000};
    const std::uint64_t frames[] = {0x10012345, 0x7C801000, 0x10050000, 0x10000000};
    char buffer[256];
    fixed_text f(buffer, sizeof buffer);
    format_frame_text(f, frames, 4, m);
    EXPECT_STREQ(f.c_str(), "{12345} 7c801000 10050000 {0} ");

    // Several writers share one buffer here. Each new one starts again with empty text, so nothing
    // of the earlier result may remain, even when no frames are written.
    fixed_text none(buffer, sizeof buffer);
    format_frame_text(none, frames, 0, m);
    EXPECT_STREQ(none.c_str(), "");

    fixed_text mod(buffer, sizeof buffer);
    format_module_text(mod, m, 0x10001234);
    EXPECT_STREQ(mod.c_str(), "[1234] [10000000 - 10050000] ");

    // With no module found, the text gives the error number in decimal and the address in hex.
    // Frames then have no base to be measured from and print in full.
    crash_module unknown{false, 126, 0, 0};
    fixed_text bad(buffer, sizeof buffer);
    format_module_text(bad, unknown, 0x401000);
    EXPECT_STREQ(bad.c_str(), "? (126) / 401000");
    fixed_text outside(buffer, sizeof buffer);
    format_frame_text(outside, frames, 1, unknown);
    EXPECT_STREQ(outside.c_str(), "10012345 ");
}

TEST(CrashText, RowsAndTheWriterLimits) {
    char buffer[128];
    // Names are right-aligned in 15 columns and cut there if longer. The leading space of " func"
    // merges with the padding, so the row looks the same as for "func". A null value prints as
    // (null) instead of being read.
    fixed_text a(buffer, sizeof buffer);
    format_crash_row(a, " func", "main");
    format_crash_row(a, "dpi", nullptr);
    format_crash_row(a, "a-name-longer-than-15", "v");
    EXPECT_STREQ(a.c_str(), "           func : main\r\n            dpi : (null)\r\n"
                            "a-name-longer-t : v\r\n");

    // Eight bytes hold seven characters and the closing NUL. Once full, the writer drops whatever
    // follows, here the hex number, and the size stays at the seven characters kept.
    char small[8];
    fixed_text cut(small, sizeof small);
    cut.put("0123456789");
    cut.put_hex(0xabc);
    EXPECT_STREQ(cut.c_str(), "0123456");
    EXPECT_EQ(cut.size(), 7u);

    fixed_text n(buffer, sizeof buffer);
    // The second argument selects capital hex digits and the third is the least width, filled with
    // zeros on the left. Zero with width 8 therefore prints eight zeros.
    n.put_hex(0, false, 8);
    n.put(' ');
    n.put_hex(0xC0000005u, false, 8);
    n.put(' ');
    n.put_hex(0x7C801000, true, 16);
    n.put(' ');
    n.put_signed(-12);
    EXPECT_STREQ(n.c_str(), "00000000 c0000005 000000007C801000 -12");
}

TEST(CrashText, MemoryFromTheStatusText) {
    // The values are read in kB and printed in bytes, in another order than the input: resident
    // size first, then in brackets its peak, the virtual size and the virtual peak. The 40 kB of
    // VmRSS become 40 * 1024 = 40960.
    const std::string status = "Name:\tq\nVmPeak:\t  300 kB\nVmSize:\t  200 kB\nVmHWM:\t 50 kB\nVmRSS:\t 40 kB\n";
    char buffer[128];
    fixed_text t(buffer, sizeof buffer);
    ASSERT_TRUE(format_memory_status(t, status.data(), status.size()));
    EXPECT_STREQ(t.c_str(), "40960 ( 51200 204800 307200 )");
    // One of the four values alone is not enough: the call reports failure.
    fixed_text missing(buffer, sizeof buffer);
    EXPECT_FALSE(format_memory_status(missing, "VmRSS: 1 kB\n", 12));

    // A file that cannot be opened leaves its errno in the text; 2 is ENOENT.
    fixed_text error(buffer, sizeof buffer);
    format_memory_text(error, "/nonexistent/status");
    EXPECT_STREQ(error.c_str(), "[error 2]");
    fixed_text real(buffer, sizeof buffer);
    // Without a path the figures come from the running process and differ between runs, so just
    // the shape of the text is checked.
    format_memory_text(real);
    EXPECT_NE(std::string(real.c_str()).find(" ( "), std::string::npos) << real.c_str();
}

TEST(CrashFacts, DigestOfTheProgramFile) {
    test::scratch_dir dir;
    test::write_file(dir / "abc", "abc");
    // This is the well-known MD5 digest of the three bytes "abc". A file that cannot be digested
    // gives "?" and no error.
    EXPECT_EQ(program_digest_fact((dir / "abc").c_str()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(program_digest_fact((dir / "missing").c_str()), "?");
    EXPECT_EQ(program_digest_fact(dir.str().c_str()), "?"); // a folder

    // Makes a file of the wanted size without writing its content: it is first created empty,
    // because resize_file needs an existing file, and the extension then reads as zeros. Emptying
    // it again on the second call keeps the two sizes independent.
    const auto sized = [&](std::uint64_t size) {
        const std::filesystem::path p = dir / "big";
        test::write_file(p, "");
        std::filesystem::resize_file(p, size);
        return program_digest_fact(p.c_str());
    };
    EXPECT_EQ(sized(16777216), "2c7ab85a893283e98c931e9511add182"); // 16 MiB of zeros: digested
    // One byte over 16 MiB is refused, so the limit itself is still inside the accepted range.
    EXPECT_EQ(sized(16777217), "?");
}

TEST(CrashFacts, MachineAndProcessTexts) {
    // The number distinguishes kinds of administrator, and a value without a text of its own, such
    // as 0, gives the unknown text. For a user who is not an administrator the answer is a plain
    // "no", even with the value 3 that means "full" otherwise.
    EXPECT_EQ(admin_fact(false, 3), "no");
    EXPECT_EQ(admin_fact(true, 3), "yes / full");
    EXPECT_EQ(admin_fact(true, 2), "yes / limited");
    EXPECT_EQ(admin_fact(true, 1), "yes / NO UAC");
    EXPECT_EQ(admin_fact(true, 0), "yes / unknown (?!)");
    EXPECT_EQ(processor_architecture("x86_64"), 9);
    EXPECT_EQ(processor_architecture("i686"), 0);
    EXPECT_EQ(processor_architecture("aarch64"), 12);
    EXPECT_EQ(processor_architecture("armv7l"), 5);
    // An unrecognised machine name gives 0xFFFF, which cannot be confused with the 0 returned for
    // i686.
    EXPECT_EQ(processor_architecture("riscv64"), 0xFFFF);
    // The "model" line must be told apart from "model name", which begins with the same word.
    // Model and stepping are packed into one number: 158 * 256 + 10 = 40458, so the whole text
    // reads "8664 6 40458".
    const std::string cpuinfo = "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
                                "model\t\t: 158\nmodel name\t: Some CPU\nstepping\t: 10\n";
    EXPECT_EQ(processor_text("x86_64", cpuinfo), "8664 6 " + std::to_string((158 << 8) | 10));
    // For an unrecognised machine the cpuinfo text is ignored, although it holds usable numbers.
    EXPECT_EQ(processor_text("riscv64", cpuinfo), "0 0 0");
    // The first half of the text depends on the pointer size of this test program, so the
    // expectation holds for 64-bit builds alone.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(process_bits_text("x86_64"), "64-bit / 64-bit OS");
    }
}

// ---- whole crashes -----------------------------------------------------------------------------

struct child_outcome {
    int exit_code = -1;  // -1 when ended by a signal
    // Stays 0 when the child exits by itself, so at most one of this and exit_code is changed from
    // its default.
    int signal = 0;
    // Empty when the child left no crash file.
    std::string crash_text;
    std::string browser; // the arguments the stand-in was given, one per line
    std::string err;
};

// Each test gets its own scratch folder holding the fake browser, the child's temporary folder and
// the recorded outputs. A test calls run(), which builds the environment, starts the child and
// passes its process id to collect(). The terminal test starts the child itself and shares just
// environment() and collect().
class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin);
        // The script appends its arguments instead of overwriting, so a second launch would show
        // as further lines. The execute permission set next is needed for the child to be able to
        // start it.
        test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$QV_BROWSER_RECORD\"\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(tmp);
    }

    // Copies the caller's environment but leaves out the variables that steer the reporter, so
    // settings of the machine running the tests cannot leak in. A null answer leaves CRASH_ANSWER
    // unset, and without a service the address is unset too. Both absences are cases of their own,
    // different from an empty value.
    std::vector<std::string> environment(const char* answer, bool service) const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("PATH=", 0) == 0 || v.rfind("TMPDIR=", 0) == 0 ||
                v.rfind("QUARVELLE_SERVICE_URL=", 0) == 0 || v.rfind("CRASH_ANSWER=", 0) == 0)
                continue;
            env.push_back(v);
        }
        // The folder with the fake xdg-open comes first, so it is found before an installed one.
        env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
        env.push_back("TMPDIR=" + tmp.string());
        env.push_back("QV_BROWSER_RECORD=" + record.string());
        // Under AddressSanitizer these options leave the fatal signals to the reporter's own
        // handlers, and let an oversized allocation fail in the ordinary way instead of ending the
        // process. A build without the sanitizer ignores them.
        env.push_back("ASAN_OPTIONS=allocator_may_return_null=1:handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0");
        if (service)
            env.push_back("QUARVELLE_SERVICE_URL=https://127.0.0.1:8443/q");
        if (answer)
            env.push_back(std::string("CRASH_ANSWER=") + answer);
        return env;
    }

    // Waits for the child before reading its files, since until then the crash text may be
    // incomplete. The wait also takes away the child's status, so this can be called once per
    // child. The crash file is left in place: a caller that runs several children must delete it
    // if an old text could be mistaken for a new one.
    child_outcome collect(pid_t pid) const {
        child_outcome out;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            out.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            out.signal = WTERMSIG(status);
        if (std::filesystem::exists(tmp / "quarvelle-crash.txt"))
            out.crash_text = test::read_file(tmp / "quarvelle-crash.txt");
        // The stand-in may still be running when the child has ended.
        for (int i = 0; i < 500 && expect_browser && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The record exists as soon as the shell opens it, a moment before the address is written,
        // so a short extra wait lets the line arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(expect_browser ? 50 : 0));
        if (std::filesystem::exists(record))
            out.browser = test::read_file(record);
        if (std::filesystem::exists(err_file))
            out.err = test::read_file(err_file);
        return out;
    }

    // Starts the child in the given mode and returns what it left behind. Input comes from
    // /dev/null, so there is no terminal to ask on, and error output goes to a file that is
    // emptied at each start.
    child_outcome run(const std::string& mode, const char* answer = "no", bool service = true) {
        std::vector<std::string> env = environment(answer, service);
        std::vector<char*> envp;
        // The pointers refer to the strings in env, so env must stay alive and unchanged until the
        // child has been started. The list ends with a null pointer, as posix_spawn requires.
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = QV_CRASH_CHILD, m = mode;
        char* argv[] = {program.data(), m.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0);
        return collect(pid);
    }

    // Rows of the crash text as "name : value" with the alignment taken off.
    static std::string row(const std::string& text, const std::string& name) {
        // The padding is part of the search, so a name is matched in its aligned column. "type" is
        // looked up as eleven spaces, the name and " : ". The min keeps the unsigned subtraction
        // from wrapping for names over 15 characters.
        const std::string key = std::string(15 - std::min<std::size_t>(15, name.size()), ' ') + name + " : ";
        const std::size_t at = text.find(key);
        // Tells an absent row from one whose value is empty, which some tests expect.
        if (at == std::string::npos)
            return "<missing>";
        const std::size_t end = text.find("\r\n", at);
        return text.substr(at + key.size(), end - at - key.size());
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // The paths below are built from dir, so it must be declared before them: members are
    // initialised in the order of their declaration.
    test::scratch_dir dir;
    std::filesystem::path bin = dir / "bin", tmp = dir / "tmp", record = dir / "browser.txt",
                          err_file = dir / "stderr.txt";
    // Must be set before the child is collected. It makes collect() wait up to about five seconds
    // for the browser record, a delay the other tests avoid.
    bool expect_browser = false;
};

// Both "segv" and "overflow" arrive as SIGSEGV and are told apart by their code alone. Failures
// without a hardware fault, such as abort or a failed allocation, carry code zero. The size in the
// "new" row is 2 to the power of 46 bytes.
TEST_F(Crash, EachFailureIsReportedOnceWithItsTextAndCode) {
    struct row_case {
        const char* mode;
        int exit_code;
        const char* type;
        const char* code;
    } cases[] = {
        {"segv", 1, "on_sigsegv", "c0000005"},
        {"overflow", 1, "on_sigsegv", "c00000fd"},
        {"bus", 1, "on_sigbus", "c0000006"},
        {"fpe", 1, "on_sigfpe", "c0000094"},
        {"ill", 1, "on_sigill", "c000001d"},
        {"abort", 1, "on_sigabrt", "00000000"},
        {"terminate", 1, "on_terminate", "00000000"},
        {"new", 1, "new_failure / 70368744177664", "00000000"},
        {"exception", 1, "bad_alloc", "00000000"},
        {"worker", 1, "on_sigsegv", "c0000005"},
        {"two_threads", 1, "on_sigsegv", "c0000005"},
        {"in_reporter", 1, "on_sigsegv", "c0000005"},
    };
    for (const row_case& c : cases) {
        // Removes the previous mode's text, so a child that writes nothing cannot pass on an old
        // result.
        std::filesystem::remove(tmp / "quarvelle-crash.txt");
        const child_outcome o = run(c.mode, c.mode == std::string("in_reporter") ? nullptr : "no");
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(o.exit_code, c.exit_code);
        // A second report in the same file would raise this count to 2, which matters most for
        // "two_threads" and "in_reporter".
        EXPECT_EQ(count(o.crash_text, "        -- crash/assert --\r\n"), 1) << o.crash_text;
        EXPECT_EQ(row(o.crash_text, "what"), "xcpt");
        EXPECT_EQ(row(o.crash_text, "type"), c.type);
        EXPECT_EQ(row(o.crash_text, "code"), c.code);
        // Frames of the program itself are named by their distance from its base.
        EXPECT_NE(row(o.crash_text, "stack").find('{'), std::string::npos) << row(o.crash_text, "stack");
        EXPECT_EQ(o.browser, "");
    }
}

TEST_F(Crash, TheCrashTextHoldsEveryRowInOrder) {
    const child_outcome o = run("segv");
    ASSERT_EQ(o.exit_code, 1);
    const char* names[] = {"app", "ver", "exe", "what", "type", "code", "addr", "base", "stack",
                           "memory", "os", "arch", "cores", "cpu", "proc", "admin", "cmd", "uac",
                           "dpi", "minidump"};
    // Each row must begin strictly after the one before. Starting at 0 also requires the first row
    // to come after the header, not at the very beginning.
    std::size_t last = 0;
    for (const char* n : names) {
        const std::string key = std::string(15 - std::strlen(n), ' ') + n + " : ";
        const std::size_t at = o.crash_text.find(key);
        ASSERT_NE(at, std::string::npos) << n;
        EXPECT_GT(at, last) << n;
        last = at;
    }
    EXPECT_EQ(row(o.crash_text, "app"), "quarvelle");
    EXPECT_EQ(row(o.crash_text, "ver"), "0.1.2.3");
    // The test digests the same program file itself, so the expected value follows each rebuild of
    // the child.
    EXPECT_EQ(row(o.crash_text, "exe"), program_digest_fact(QV_CRASH_CHILD));
    EXPECT_EQ(row(o.crash_text, "admin"), "yes / full");
    EXPECT_EQ(row(o.crash_text, "cmd"), "");
    // A row without a value shows (null), whereas the command line above is known and merely
    // empty.
    EXPECT_EQ(row(o.crash_text, "dpi"), "(null)");
    EXPECT_EQ(row(o.crash_text, "minidump"), "(null)");
    EXPECT_EQ(row(o.crash_text, "os").rfind("Test OS (", 0), 0u);
    // Addresses are padded to two hex digits per byte, which is 16 characters on a 64-bit build.
    EXPECT_EQ(row(o.crash_text, "addr").size(), sizeof(void*) * 2);
    // The bracket marks the form used when the module is found; an unknown one would begin with a
    // question mark.
    EXPECT_EQ(row(o.crash_text, "base").front(), '[');
    // Each run starts afresh: an old crash text is deleted at start-up.
    const child_outcome again = run("abort");
    EXPECT_EQ(count(again.crash_text, "-- crash/assert --"), 1);
    EXPECT_EQ(row(again.crash_text, "type"), "on_sigabrt");
}

// Assertions share the file and header with crashes but differ in their rows: they name a function
// and a line and have no type. The exit code is 0, where a crash gives 1.
TEST_F(Crash, AFailedAssertionNamesItsFunctionAndEndsWithCodeZero) {
    const child_outcome o = run("init_twice");
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(row(o.crash_text, "what"), "assert");
    EXPECT_EQ(row(o.crash_text, "func"), "init_crash_reporter");
    EXPECT_EQ(row(o.crash_text, "type"), "<missing>");
    EXPECT_NE(row(o.crash_text, "line"), "0");
    const child_outcome plain = run("assert");
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(row(plain.crash_text, "func"), "crash_child_main");
}

TEST_F(Crash, AgreeingOpensTheReportAddress) {
    // Set before the run, because collect() reads it to decide whether to wait.
    expect_browser = true;
    const child_outcome o = run("segv", "yes");
    ASSERT_EQ(o.exit_code, 1);
    // Everything but letters and digits is escaped in the values, so the dots of the version
    // appear as %2E and the underscore of on_sigsegv as %5F.
    const std::string prefix = "https://127.0.0.1:8443/q/support/report?app=quarvelle&ver=0%2E1%2E2%2E3&exe=";
    ASSERT_EQ(o.browser.rfind(prefix, 0), 0u) << o.browser;
    EXPECT_NE(o.browser.find("&what=xcpt&type=on%5Fsigsegv&code=c0000005&addr="), std::string::npos);
    EXPECT_NE(o.browser.find("&stack=%7B"), std::string::npos);
    // Rows shown as (null) in the crash text are sent with an empty value, not with that word.
    EXPECT_NE(o.browser.find("&cmd=&uac=unknown&dpi=&minidump=\n"), std::string::npos) << o.browser;
    EXPECT_EQ(count(o.browser, "\n"), 1); // one argument: the address
}

// The prepared answer is "yes", yet no browser starts, because there is no service to report to.
// The path of the crash text on the error output is then how the user finds it.
TEST_F(Crash, WithoutAServiceNothingIsAskedAndTheFileIsNamed) {
    const child_outcome o = run("segv", "yes", false);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.browser, "");
    EXPECT_NE(o.err.find((tmp / "quarvelle-crash.txt").string()), std::string::npos) << o.err;
    EXPECT_EQ(count(o.crash_text, "-- crash/assert --"), 1);
}

// Before the reporter is initialised the signal keeps its default action: the child ends by
// SIGSEGV itself rather than with exit code 1, and no file is written.
TEST_F(Crash, BeforeStartUpTheSystemEndsTheProcess) {
    const child_outcome o = run("before");
    EXPECT_EQ(o.signal, SIGSEGV);
    EXPECT_EQ(o.crash_text, "");
}

TEST_F(Crash, TheQuestionIsAskedOnTheTerminal) {
    expect_browser = true;
    // No prepared answer is given, so the reporter has to ask. The environment is built before the
    // fork, leaving the child little to do before it becomes the test program.
    std::vector<std::string> env = environment(nullptr, true);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its input, output and error output, so its question
    // arrives at master. Nothing is redirected to err_file in this test.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string program = QV_CRASH_CHILD;
        char mode[] = "segv";
        char* argv[] = {program.data(), mode, nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    std::string said;
    char buffer[256];
    // The question may arrive in several pieces, so they are gathered until the prompt is
    // complete. A read that fails or returns nothing means the child is gone; the loop then ends
    // and the checks below show what was said.
    while (said.find("[y/N] ") == std::string::npos) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(said.find("Will you be willing to forward these to us for investigation?"), std::string::npos) << said;
    ASSERT_EQ(::write(master, "y\n", 2), 2);
    // The terminal stays open until the child has been collected, since closing it earlier would
    // hang up on a child still at work.
    const child_outcome o = collect(pid);
    ::close(master);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.browser.rfind("https://127.0.0.1:8443/q/support/report?app=quarvelle", 0), 0u) << o.browser;
}

} // namespace
} // namespace qv
