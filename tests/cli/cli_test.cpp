// quarvelle-cli show on snapshots made here: a small realistic workstation, and files that are
// not snapshots at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/cli_commands.h"
#include "logging/logger.h"
#include "platform/wstring_wtf.h"
#include "storage/snapshot_file.h"
#include "storage/storage_stack.h"
#include "tests/cli/drive_fixtures.h"
#include "tests/test_support.h"

using namespace qv;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// IDENTIFY text fields hold two characters per word, first character in the high byte.
void put_ata_string(block512& b, std::size_t offset, std::size_t length, const char* text) {
    // Words past the end of the text are filled with spaces, so the 25 characters of the model
    // leave 15 blanks in its 40-byte field. A text longer than the field is cut at its length.
    for (std::size_t i = 0; i < length; ++i) {
        char c = i < std::strlen(text) ? text[i] : ' ';
        // i ^ 1 swaps the two bytes of each word: the first character goes to offset + 1, which
        // put_word() treats as the high byte. At offset 54, 'S' lands in byte 55 and 'a' in byte
        // 54. Offset and length must both be even, or characters fall outside the field.
        b[offset + (i ^ 1)] = static_cast<std::uint8_t>(c);
    }
}

using test::attr;
using test::put_word;
using test::seal;
using test::smart_of;

// A desktop with one SATA SSD holding a GPT disk with one NTFS-less volume.
std::string workstation_snapshot() {
    storage_stack s;
    s.scan_time = {2026, 12, 5, 18, 9, 30, 0, 0};
    s.computer_name = u"WORKSTATION";
    drive_record d;
    d.device_number = 0;
    d.friendly_name = "Samsung SSD 860 EVO 500GB";
    d.device_path = u"\\\\.\\PhysicalDrive0";
    // Vendor, product and revision are as short as SCSI INQUIRY fields make them, with a revision
    // of 4 characters. The IDENTIFY block below carries the full 8-character firmware text, so the
    // two sources differ on purpose of length alone.
    d.vendor = "ATA";
    d.product = "Samsung SSD 860";
    d.revision = "RVT0";
    d.serial = "S3Z1NB0K123456A";
    d.bus_type = 11;
    d.has_geometry = true;
    d.bytes_per_sector = 512;
    d.disk_size = 500107862016ull;
    d.partition_style = 2;
    partition_record p;
    p.number = 1;
    // Offset plus length is 1048576 + 500106813440 = 500107862016, exactly disk_size, so the
    // partition ends with the disk and not beyond it.
    p.offset = 1048576;
    p.length = 500106813440ull;
    d.partitions.push_back(p);
    d.identify_sources = identify_source::ata;
    // The offsets here count bytes, while put_word() takes a word index: byte 54 is word 27, byte
    // 20 is word 10 and byte 46 is word 23.
    put_ata_string(d.identify, 54, 40, "Samsung SSD 860 EVO 500GB");
    put_ata_string(d.identify, 20, 20, "S3Z1NB0K123456A");
    put_ata_string(d.identify, 46, 8, "RVT04B6Q");
    put_word(d.identify, 217, 1); // non-rotating
    // Sealing comes last because the checksum covers the 511 bytes before it. A field written
    // after this line would leave the block with a sum that is not zero.
    seal(d.identify, true);
    d.smart_sources = identify_source::ata;
    // Each row is id, current, worst, threshold, raw value and flags. Only the first has flag bit
    // 0 set (0x33 against 0x32 and 0x22). The JSON test relies on this order and these values:
    // index 1 is id 9 with raw 1234, and both temperature rows hold 40.
    d.smart = smart_of({{5, 100, 100, 10, 0, 0x33},
                        {9, 99, 99, 0, 1234, 0x32},
                        {12, 99, 99, 0, 56, 0x32},
                        {190, 60, 45, 0, 40, 0x32},
                        {194, 60, 45, 0, 40, 0x22}},
                       1);
    s.devs.push_back(d);
    volume_record v;
    v.name = u"/dev/sda1";
    v.has_info = true;
    v.fs_name = u"ext4";
    v.label = u"root";
    v.length = p.length;
    v.mount_points = {u"/"};
    // The extent repeats the drive's number and the partition's offset and length. These numbers,
    // not the names, are what the two records have in common, and the JSON test expects assembly
    // to place the volume in the partition.
    extent_record e;
    e.disk = 0;
    e.offset = p.offset;
    e.length = p.length;
    v.extents.push_back(e);
    s.vols.push_back(v);
    std::string bytes;
    // The stack is serialized without calling assemble(), so entries such as items and vcxs seen
    // by the tests come from the reader's side.
    s.serialize(bytes);
    return bytes;
}

struct cli_run {
    int code;
    std::string out, err;
};

// Runs the command line inside the test process, with memory streams in place of standard output
// and standard error, and returns both texts with the exit status.
cli_run run(std::vector<std::string> args) {
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    int code = run_cli(args, out, err);
    // open_memstream() settles the pointer and size only on a flush or close, so both streams are
    // closed before the texts are read. The buffers then belong to the caller and are freed once
    // copied.
    std::fclose(out);
    std::fclose(err);
    cli_run r{code, std::string(out_text, out_size), std::string(err_text, err_size)};
    std::free(out_text);
    std::free(err_text);
    return r;
}

// Writes each line's text as it is: the dump as the scan log holds it, without time stamps.
class text_logger final : public logger {
public:
    // In the format attribute the implicit this counts as argument 1, which makes format argument
    // 3; the 0 says that the values arrive as a va_list and cannot be checked.
    __attribute__((format(printf, 3, 0))) void vlog(const char*, const char* format,
                                                    va_list args) override {
        // One message keeps at most 4095 characters; vsnprintf() cuts the rest. Messages are
        // joined with nothing between them, so line ends must come from the messages themselves.
        char buf[4096];
        std::vsnprintf(buf, sizeof buf, format, args);
        text += buf;
    }
    std::string text;

private:
    // The private destructor rules out a local variable or a plain delete from a test: the logger
    // is created with new and given up through decref().
    ~text_logger() override = default;
};

TEST(cli_show, dump_prints_the_storage_stack_as_the_scan_log_holds_it) {
    test::scratch_dir dir;
    const std::string bytes = workstation_snapshot();
    test::write_file(dir / "w.quarvelle", bytes);
    cli_run r = run({"show", "--dump", (dir / "w.quarvelle").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    EXPECT_THAT(r.out, StartsWith("Storage stack:\n"));
    EXPECT_THAT(r.out, HasSubstr("860 EVO 500GB"));
    EXPECT_EQ(r.out.find('\r'), std::string::npos);

    // Byte for byte the stack's own dump of the assembled snapshot.
    storage_stack s;
    ASSERT_TRUE(s.parse(bytes));
    // Assembly has to come before the dump, since the command prints the assembled stack and the
    // two texts are compared whole.
    s.assemble(nullptr);
    auto* log = new text_logger;
    s.dump(log);
    EXPECT_EQ(r.out, log->text);
    // The reference is dropped only after the last use of log->text, which belongs to the logger.
    log->decref();
}

TEST(cli_show, json_holds_raw_lists_derived_entries_and_conclusions) {
    test::scratch_dir dir;
    test::write_file(dir / "w.quarvelle", workstation_snapshot());
    cli_run r = run({"show", "--json", (dir / "w.quarvelle").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_TRUE(doc.contains("raw"));
    const auto& j = doc["raw"];
    EXPECT_EQ(j["computer_name"], "WORKSTATION");
    ASSERT_EQ(j["devs"].size(), 1u);
    const auto& d = j["devs"][0];
    EXPECT_EQ(d["serial"], "S3Z1NB0K123456A");
    // The record's own vendor field says ATA, so this name cannot be a copy of it and has to be
    // derived.
    EXPECT_EQ(d["interpreted"]["vendor"], "Samsung");
    EXPECT_THAT(d["interpreted"]["model"].get<std::string>(), HasSubstr("860 EVO 500GB"));
    EXPECT_EQ(d["interpreted"]["ssd"], true);
    EXPECT_EQ(d["interpreted"]["health"], "OK");
    // Attributes 190 and 194 both hold raw 40, so this check does not tell which of them supplied
    // the temperature.
    EXPECT_EQ(d["interpreted"]["temperature_celsius"], 40);
    const auto& attrs = d["interpreted"]["smart"]["attributes"];
    ASSERT_EQ(attrs.size(), 5u);
    EXPECT_EQ(attrs[1]["id"], 9);
    EXPECT_EQ(attrs[1]["raw"], 1234);
    EXPECT_NE(attrs[1]["name"], "[ Unknown ]");
    // Assembly ran: the drive is a device entry and the volume lies in its partition.
    ASSERT_EQ(j["items"].size(), 1u);
    EXPECT_EQ(j["items"][0]["dev"], 0);
    ASSERT_EQ(j["vcxs"].size(), 1u);
    // The link is checked in both directions: the vcxs entry points to volume 0, and volume 0
    // points back to entry 0.
    EXPECT_EQ(j["vcxs"][0]["vol"], 0);
    EXPECT_EQ(j["vols"][0]["vcx"], 0);
}

TEST(cli_show, file_names_that_are_not_utf8_open) {
    // Legal Linux names: Latin-1, a stray byte, and a character beyond the 16-bit range.
    test::scratch_dir dir;
    for (const std::string name :
         {"caf\xE9.quarvelle", "\xFF\x80.quarvelle", "\xF0\x9F\x98\x80.quarvelle"}) {
        // The names are passed on as raw bytes, so the file on disk and the argument given to show
        // must agree byte for byte for the open to succeed.
        test::write_file(dir / name, workstation_snapshot());
        cli_run r = run({"show", (dir / name).string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("860 EVO 500GB"));
    }
}

TEST(cli_show, wrong_files_get_the_loader_messages) {
    test::scratch_dir dir;
    std::string good = workstation_snapshot();
    struct row {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The rows differ in how far loading gets. The text has the wrong first bytes, and the short
    // file ends after two. The newer and old rows replace only the first four bytes of a good
    // snapshot, and the cut one keeps them but loses half the data. The explicit length 4 is
    // needed because a plain literal would end at \x00 after two bytes.
    const row rows[] = {
        {"text.quarvelle", "hello, world",
         "This doesn't look like a valid Quarvelle snapshot file."},
        {"short.quarvelle", "\xCA\xFE", "Failed to read the contents of specified snapshot."},
        {"newer.quarvelle", std::string("\xCA\xFE\x00\x09", 4) + good.substr(4),
         "This snapshot was created with a newer version of Quarvelle."},
        {"cut.quarvelle", good.substr(0, good.size() / 2), "Failed to parse snapshot data."},
        {"old.quarvelle", std::string("\xCA\xFE\x00\x04", 4) + good.substr(4),
         "Failed to parse snapshot data."},
    };
    for (const row& r : rows) {
        test::write_file(dir / r.name, r.bytes);
        cli_run c = run({"show", (dir / r.name).string()});
        EXPECT_EQ(c.code, 4) << r.name;
        // The whole of standard error is compared, so a second line or a changed path fails too.
        EXPECT_EQ(c.err, (dir / r.name).string() + ": " + r.message + "\n") << r.name;
        EXPECT_TRUE(c.out.empty()) << r.name;
    }
    // A missing file and a folder: one line with the file and the system's reason.
    const std::string missing = (dir / "missing.quarvelle").string();
    // The reasons in brackets are the system's texts for ENOENT and EISDIR; the part before them
    // is the loader's shared message.
    const struct {
        std::string path, err;
    } unreadable[] = {
        {missing, missing + ": " + snapshot_read_failed + " (No such file or directory)\n"},
        {dir.str(), dir.str() + ": " + snapshot_read_failed + " (Is a directory)\n"},
    };
    for (const auto& u : unreadable) {
        cli_run c = run({"show", u.path});
        EXPECT_EQ(c.code, 4);
        EXPECT_EQ(c.err, u.err);
        EXPECT_EQ(c.out, "");
    }
}

// A scan of a few thousand drives writes more than the window's 16 MiB: the command line reads
// back what a scan wrote, and the window keeps its own limit and message.
TEST(cli_show, reads_back_a_snapshot_above_the_windows_limit) {
    storage_stack s;
    s.computer_name = u"MANY-DISKS";
    // To pass 16 MiB, 2600 drives must average about 6453 bytes each. Should a serialized record
    // become smaller, the size assertion below fails first, and the test cannot pass with a file
    // under the limit.
    s.devs.resize(2600);
    for (std::size_t i = 0; i < s.devs.size(); ++i)
        s.devs[i].device_number = static_cast<std::uint32_t>(i);
    std::string bytes;
    s.serialize(bytes);
    ASSERT_GT(bytes.size(), snapshot_size_limit);
    test::scratch_dir dir;
    test::write_file(dir / "many.quarvelle", bytes);

    cli_run r = run({"show", "--json", (dir / "many.quarvelle").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["raw"]["devs"].size(), 2600u);

    storage_stack shown;
    std::string message;
    // The same file is refused by load_snapshot(), whose message carries neither the path nor a
    // bracketed reason, unlike the command's error line.
    EXPECT_FALSE(
        load_snapshot(from_utf8((dir / "many.quarvelle").string()), nullptr, shown, message));
    EXPECT_EQ(message, snapshot_read_failed);
}

// A FIFO named as the snapshot is refused at once, with the reason on standard error.
TEST(cli_show, a_fifo_is_refused_without_waiting_for_a_writer) {
    test::scratch_dir dir;
    const auto fifo = dir / "fifo.quarvelle";
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and this
    // test has no writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The result starts with code 0 and empty texts, so the checks for code 4 and the message
    // below hold only if the call really ran. The lambda fills it by reference.
    cli_run r{};
    EXPECT_TRUE(test::returns_without_a_writer(fifo, [&] { r = run({"show", fifo.string()}); }));
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, fifo.string() + ": " + snapshot_read_failed + " (not a regular file)\n");
}

TEST(cli_show, pages_print_the_left_pane_with_each_items_page) {
    test::scratch_dir dir;
    test::write_file(dir / "w.quarvelle", workstation_snapshot());
    const std::string file = (dir / "w.quarvelle").string();
    cli_run text = run({"show", "--pages", file});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_THAT(text.out, StartsWith("Storage devices\n"));
    // The leading newline makes sure the heading starts a line of its own.
    EXPECT_THAT(text.out, HasSubstr("\nLogical volumes\n"));
    EXPECT_THAT(text.out, HasSubstr("860 EVO 500GB"));
    EXPECT_THAT(text.out, HasSubstr("40 °C"));
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << "colours only on a terminal";

    // -c names the configuration folder; the JSON holds the same rows.
    cli_run json = run({"show", "--json", "--pages", "-c", dir.path().string(), file});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["empty_page"], "Pick an item on the left");
    const auto& rows = j["left_pane"];
    // Two headings, one drive and one volume make at least four rows. The heading in row 0 has a
    // null page, while the drive under it has an array with rows.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0]["cells"], nlohmann::json::array({"Storage devices"}));
    EXPECT_TRUE(rows[0]["page"].is_null());
    EXPECT_EQ(rows[1]["level"], 2);
    ASSERT_TRUE(rows[1]["page"].is_array());
    EXPECT_FALSE(rows[1]["page"].empty());
    EXPECT_THAT(json.out, HasSubstr("860 EVO 500GB"));

    // The folder's settings: 40 °C is 104 °F, at a warning threshold of 30 °C.
    test::write_file(dir / "settings.ini",
                     "conf.temperature.unit 2\r\nconf.temperature.threshold.warn 30\r\n");
    cli_run fahrenheit = run({"show", "--pages", "-c", dir.path().string(), file});
    // 40 °C is past that warning temperature, and the exit status says so.
    ASSERT_EQ(fahrenheit.code, 32) << fahrenheit.err;
    EXPECT_THAT(fahrenheit.out, HasSubstr("104 °F [warning]"));
    // The first run printed the same snapshot without this folder and had no warning, so the mark
    // comes from the settings and not from the drive's data.
    EXPECT_THAT(text.out, Not(HasSubstr("[warning]")));

    cli_run bad = run({"show", "--pages", (dir / "missing.quarvelle").string()});
    EXPECT_EQ(bad.code, 4);
    EXPECT_THAT(bad.err, HasSubstr("Failed to read the contents of specified snapshot."));
}

// Every wrong command line: one line naming what is wrong, the synopsis, where help is, and
// exit status 1; nothing on standard output.
TEST(cli_show, usage_errors_name_what_is_wrong) {
    // Some rows show an order of checks: --he=x is first resolved to --help and then refused for
    // its value, so the message has the full name, while --re fits two options and both are
    // listed.
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } rows[] = {
        {{}, "quarvelle-cli: no command named"},
        {{"--bogus"}, "quarvelle-cli: unknown option --bogus"},
        {{"-x", "show"}, "quarvelle-cli: unknown option -x"},
        {{"frobnicate", "x"}, "quarvelle-cli: unknown command frobnicate"},
        {{"help", "frobnicate"}, "quarvelle-cli: unknown command frobnicate"},
        {{"show"}, "quarvelle-cli show: no snapshot file named"},
        {{"show", "a", "b"}, "quarvelle-cli show: one snapshot file at a time"},
        {{"show", "--pages"}, "quarvelle-cli show: no snapshot file named"},
        {{"show", "--pages", "x", "-c"}, "quarvelle-cli show: option -c needs a value"},
        {{"show", "x", "--config"}, "quarvelle-cli show: option --config needs a value"},
        {{"show", "--x", "file"}, "quarvelle-cli show: unknown option --x"},
        {{"show", "--dump=yes", "file"}, "quarvelle-cli show: option --dump takes no value"},
        {{"show", "--he=x", "file"}, "quarvelle-cli show: option --help takes no value"},
        // A short option inside a cluster after a long one is named as itself.
        {{"show", "--json", "-xc", "f", "file"}, "quarvelle-cli show: unknown option -x"},
        {{"show", "file", "--json", "-c"}, "quarvelle-cli show: option -c needs a value"},
        {{"show", "--dump", "--json", "file"},
         "quarvelle-cli show: --dump cannot be combined with --json or --pages"},
        {{"scan", "--re", "x"},
         "quarvelle-cli scan: option --re is ambiguous (--replay, --record)"},
        {{"scan", "--bogus"}, "quarvelle-cli scan: unknown option --bogus"},
    };
    for (const auto& r : rows) {
        cli_run c = run(r.args);
        EXPECT_EQ(c.code, 1) << r.first_line;
        EXPECT_EQ(c.err.substr(0, c.err.find('\n')), r.first_line);
        EXPECT_THAT(c.err, HasSubstr("\nusage: quarvelle-cli"));
        EXPECT_THAT(c.err, HasSubstr("--help' for more.\n"));
        EXPECT_EQ(c.out, "");
    }
    // A configuration folder that is not there is named too.
    test::scratch_dir dir;
    test::write_file(dir / "w.quarvelle", workstation_snapshot());
    cli_run c = run({"show", "-c", (dir / "nowhere").string(), (dir / "w.quarvelle").string()});
    // The snapshot here is good, so the status is 1 as for a wrong command line, not the 4 given
    // for a file that cannot be loaded.
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.err, (dir / "nowhere").string() + ": no such configuration folder\n");
}

// Help and version on standard output with exit 0, for the tool and each command; a unique
// prefix of a long option is that option, and options may follow the file.
TEST(cli_show, help_and_version_go_to_standard_output) {
    for (auto args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"--he"}}) {
        cli_run r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, StartsWith("usage: quarvelle-cli COMMAND [OPTIONS]\n"));
        for (const char* documented : {"QUARVELLE_SYSROOT", "QUARVELLE_CAPTURE", "NO_COLOR",
                                       "  16  an array is degraded", "  32  a drive is at"})
            EXPECT_THAT(r.out, HasSubstr(documented));
    }
    // In the last row x is not a snapshot, yet the exit status is 0: help is printed without
    // loading the named file.
    for (auto args : std::vector<std::vector<std::string>>{
             {"show", "--help"}, {"show", "-h"}, {"help", "show"}, {"show", "x", "--help"}}) {
        cli_run r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, StartsWith("usage: quarvelle-cli show "));
        EXPECT_THAT(r.out, HasSubstr("--dump"));
    }
    for (auto args : std::vector<std::vector<std::string>>{
             {"scan", "--help"}, {"scan", "-h"}, {"help", "scan"}}) {
        cli_run r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, StartsWith("usage: quarvelle-cli scan [OPTIONS]\n"));
        for (const char* documented : {"--kernel-trace FILE", "--replay TRACE", "--json",
                                       "QUARVELLE_SYSROOT", "QUARVELLE_CAPTURE", "-c, --config"})
            EXPECT_THAT(r.out, HasSubstr(documented));
    }
    cli_run v = run({"--version"});
    EXPECT_EQ(v.code, 0);
    // MatchesRegex must match the whole output, so the version is four dotted numbers on one line
    // with nothing before or after.
    EXPECT_THAT(v.out, testing::MatchesRegex("quarvelle-cli [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n"));

    test::scratch_dir dir;
    test::write_file(dir / "w.quarvelle", workstation_snapshot());
    // Here --du stands for --dump and follows the file, so one run covers both the prefix rule and
    // the free order; the first line of the output shows that the dump was chosen.
    cli_run late = run({"show", (dir / "w.quarvelle").string(), "--du"});
    EXPECT_EQ(late.code, 0) << late.err;
    EXPECT_THAT(late.out, StartsWith("Storage stack:\n"));
}

} // namespace
