// Golden pages: every example machine of data/machines and every trace recorded in the storage
// VM is scanned (machines with the default time-out of 30 seconds), saved as a snapshot and printed with `quarvelle-cli show --pages` and
// `show --pages --json`. The text must equal tests/data/golden-pages/<name>.txt (QV_UPDATE_GOLDEN=1
// rewrites the files instead; scripts/update-golden-pages does that), and the JSON must hold the
// same rows: one per line of the text, each cell of a row on its line
// as a terminal shows it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "pages/page_text.h"
#include "platform/sim/sim_system.h"
#include "tests/golden_scan.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct source {
    const char* name;
    bool trace; // a recorded trace of tests/data/traces, else a machine of data/machines
};

const source sources[] = {{"workstation", false}, {"raid-server", false},
                          {"storage-pool", false}, {"odd-machine", false},
                          {"linux-desktop", false},
                          {"vm-default", true},    {"vm-mix", true},
                          {"vm-volumes", true}};

void PrintTo(const source& s, std::ostream* os) { *os << s.name; }

// scripts/vm-scan records with --timeout 120; the time-out is part of every command sent.
constexpr std::uint32_t recorded_timeout = 120;

fs::path source_file(const source& s) {
    const fs::path data(QV_TEST_DATA);
    if (s.trace)
        return data / "traces" / (std::string(s.name) + ".jsonl");
    return (data / ".." / ".." / "data" / "machines" / (std::string(s.name) + ".json"))
        .lexically_normal();
}

struct cli_output {
    int code;
    std::string out, err;
};

cli_output run(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = run_cli(args, out, err);
    return {code, test::drain(out), test::drain(err)};
}

void expect_golden(const fs::path& golden, const std::string& text) {
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        fs::create_directories(golden.parent_path());
        test::write_file(golden, text);
        std::printf("updated %s\n", golden.string().c_str());
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run scripts/update-golden-pages";
    EXPECT_TRUE(test::read_file(golden) == text)
        << "the pages differ from " << golden.string()
        << " (scripts/update-golden-pages rewrites it; review with git diff)";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The JSON's rows, in order, are the text's lines: each left pane row, then its page's rows
// (a page without rows is one line, the empty text).
void expect_same_rows(const nlohmann::json& pages, const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    std::size_t at = 0;
    auto expect_cells_on_next_line = [&](const nlohmann::json& row) {
        ASSERT_LT(at, lines.size()) << "the text ends before row " << row.dump();
        for (const auto& cell : row["cells"])
            EXPECT_NE(lines[at].find(terminal_safe(cell.get<std::string>())), std::string::npos)
                << "line " << at + 1 << " lacks " << cell << ": " << lines[at];
        ++at;
    };
    for (const auto& row : pages["left_pane"]) {
        expect_cells_on_next_line(row);
        if (row["page"].is_null())
            continue;
        if (row["page"].empty())
            ++at;
        for (const auto& prow : row["page"])
            expect_cells_on_next_line(prow);
    }
    EXPECT_EQ(at, lines.size()) << "the text has more lines than the JSON has rows";
}

class GoldenPages : public ::testing::TestWithParam<source> {};

TEST_P(GoldenPages, TextAndJsonMatchTheGoldenFiles) {
    const source s = GetParam();
    std::unique_ptr<sim_system> sys;
    std::string error;
    const bool loaded = s.trace ? load_sim_trace(source_file(s).string(), sys, error)
                                : load_sim_machine(source_file(s).string(), sys, error);
    ASSERT_TRUE(loaded) << error;
    test::scan_result scan =
        test::scan_with_pinned_clock(*sys, s.trace ? recorded_timeout : 30);
    ASSERT_TRUE(scan.stack);
    std::string bytes;
    scan.stack->serialize(bytes);
    test::scratch_dir dir;
    const std::string snapshot = (dir / "scan.quarvelle").string();
    test::write_file(snapshot, bytes);

    const cli_output text = run({"show", "--pages", snapshot});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    const cli_output json = run({"show", "--pages", "--json", snapshot});
    ASSERT_EQ(json.code, 0) << json.err;
    ASSERT_TRUE(nlohmann::json::accept(json.out));

    expect_golden(fs::path(QV_TEST_DATA) / "golden-pages" / (std::string(s.name) + ".txt"),
                  text.out);
    expect_same_rows(nlohmann::json::parse(json.out), text.out);
}

INSTANTIATE_TEST_SUITE_P(Sources, GoldenPages, ::testing::ValuesIn(sources),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

} // namespace
} // namespace qv
