// Cost of turning SMART records into interpreted attribute lists: build_smart_summary, which
// normalises the drive's texts, picks the applying tables and interprets every attribute, for
// 1,000 drives of varied vendors, models and classes, each with 30 attributes and a threshold
// page. The "per_drive" counter is the time per drive (goal: under 50 microseconds).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drive/smart_summary.h"

namespace {

struct drive {
    std::string vendor, model, firmware;
    bool solid_state = false;
    qv::smart_record smart;
};

// Vendor and model texts as vendor recognition gives them.
const struct {
    const char* vendor;
    const char* model;
    bool solid_state;
} kinds[] = {
    {"Seagate", "ST1000DM003-1CH162", false},
    {"Western Digital", "WD40EFRX-68N32N0", false},
    {"ASMT / Western Digital", "WD20EARX-00PASB0", false},
    {"Samsung", "SSD 850 EVO 250GB", true},
    {"Samsung", "MZ7LN256HAJQ-000L7", true},
    {"Kingston", "SA400S37240G", false},
    {"Crucial", "CT500MX500SSD1", true},
    {"Intel", "SSDSC2BW240A4", true},
    {"OCZ", "Vertex 4", false},
    {"SanDisk", "SDSSDA240G", false},
    {"HGST", "HUH721010ALE600", false},
    {"Hitachi", "HTS545050A7E380", false},
    {"Toshiba", "DT01ACA300", false},
    {"ADATA", "SP900", false},
    {"", "Generic Storage Device", false},
    {"Micron", "M600 MTFDDAK256MBF", true},
    {"Apple", "SM0256G", true},
    {"Maxtor", "6L080M0", false},
    {"SK hynix", "SC311 SATA 256GB", true},
    {"Transcend", "TS256GSSD370S", true},
};

// Ids seen on real drives of both classes; 30 per drive.
const std::uint8_t ids[] = {1,   3,   4,   5,   7,   9,   10,  12,  170, 171,
                            172, 173, 174, 177, 183, 184, 187, 188, 190, 192,
                            194, 196, 197, 198, 199, 230, 231, 233, 241, 242};
static_assert(std::size(ids) == qv::smart_entry_count);

std::vector<drive> make_drives() {
    std::vector<drive> drives(1000);
    std::uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (std::size_t i = 0; i < drives.size(); ++i) {
        drive& d = drives[i];
        const auto& k = kinds[i % std::size(kinds)];
        d.vendor = k.vendor;
        d.model = k.model;
        d.firmware = "FW" + std::to_string(i % 7);
        d.solid_state = k.solid_state;
        for (std::size_t e = 0; e < qv::smart_entry_count; ++e) {
            std::uint8_t* a = d.smart.attributes.data() + qv::smart_entry_offset(e);
            // Attribute order differs from drive to drive, so the sort has work to do.
            a[0] = ids[(e + i) % std::size(ids)];
            a[1] = static_cast<std::uint8_t>(next() & 3);
            a[3] = static_cast<std::uint8_t>(next());
            a[4] = a[3];
            for (int b = 5; b < 11; ++b)
                a[b] = static_cast<std::uint8_t>(next() >> (b % 3 * 4));
            std::uint8_t* t = d.smart.thresholds.data() + qv::smart_entry_offset(e);
            t[0] = ids[e];
            t[1] = static_cast<std::uint8_t>(next() % 60);
        }
        d.smart.health = qv::health_ok;
    }
    return drives;
}

void bm_build_smart_summary(benchmark::State& state) {
    const std::vector<drive> drives = make_drives();
    std::vector<qv::smart_attribute> list;
    std::size_t attributes = 0;
    for (auto _ : state) {
        for (const drive& d : drives) {
            qv::build_smart_summary(d.vendor, d.model, d.firmware, d.solid_state, d.smart, list);
            attributes += list.size();
            benchmark::DoNotOptimize(list.data());
        }
    }
    benchmark::DoNotOptimize(attributes);
    const double processed = static_cast<double>(state.iterations()) * drives.size();
    state.SetItemsProcessed(static_cast<std::int64_t>(processed));
    state.counters["per_drive"] =
        benchmark::Counter(processed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_build_smart_summary)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
