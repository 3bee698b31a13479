// The built-in SMART attribute database as typed data, in precedence order (later tables
// override earlier ones for the same id). Each entry reads {id, name, kind, unit}; see
// smart_database.h for the kinds and units. `name_kept` marks a partial entry (kind and unit
// only), `undocumented` an attribute whose meaning is not known. Tables that repeat another
// table's entries for a different pattern share its array.
#include <cstddef>
#include <span>

#include "drive/smart_database.h"

namespace qv {
namespace {

// clang-format off

// 1 "Common"
constexpr smart_db_entry common[] = {
    {  1, "Raw read error rate",                 0, 0},
    {  2, "Throughput drive performance",        0, 0},
    {  4, "Start/stop count",                    8, 0},
    {  5, "Reallocated sector count",            5, 0},
    {  7, "Seek error rate",                     0, 0},
    {  8, "Seek time performance",               0, 0},
    {  9, "Power-on hours",                      7, 0},
    { 10, "Spin retry count",                    8, 0},
    { 12, "Power cycle count",                   7, 0},
    { 13, "Uncorrectable soft read error rate",  8, 0},
    {174, "Unexpected power loss count",         8, 0},
    {183, "SATA downshift count",                5, 0},
    {184, "End-to-end error count",              8, 0},
    {187, "Uncorrectable error count",           7, 0},
    {188, "Command timeouts",                    5, 0},
    {190, "Temperature",                         4, 2},
    {192, "Unexpected power-off count",          5, 0},
    {194, "Temperature",                         5, 2},
    {195, "ECC error recovery rate",             0, 0},
    {196, "Reallocation event count",            7, 0},
    {197, "Unstable sector count",               7, 0},
    {198, "Uncorrectable sector count",          7, 0},
    {199, "CRC error count",                     7, 0},
    {200, "Write error rate",                    0, 0},
    {201, "Uncorrectable soft read error rate",  0, 0},
    {241, "Lifetime writes",                     8, 0},
    {242, "Lifetime reads",                      8, 0},
    {  3, undocumented,                          0, 0},
};

// 2 "Common (HDD)"
constexpr smart_db_entry common_hdd[] = {
    {  3, "Spin-up time",                    5, 3},
    { 11, "Recalibration count",             8, 0},
    {189, "High-fly write count",            8, 0},
    {191, "Errors due to shock/vibration",   8, 0},
    {193, "Head load/unload count",          8, 0},
    {202, "Read head search errors",         0, 0},
    {220, "Disk shift relative to spindle",  0, 0},
    {221, "Errors due to shock/vibration",   8, 0},
    {222, "Hours in the data zone",          8, 0},
    {223, "Head load/unload failures",       8, 0},
    {224, "Head load friction",              0, 0},
    {225, "Head load/unload count",          8, 0},
    {226, "Hours not in the parking zone",   8, 0},
    {241, name_kept,                         8, 9},
    {242, name_kept,                         8, 9},
    {254, "Count of free fall events",       8, 0},
};

// 3 "Seagate HDD"
constexpr smart_db_entry seagate_hdd[] = {
    {  7, "Seek error rate",    9, 0},
    { 11, name_kept,            0, 0},
    {240, "Head flying hours",  6, 0},
    {180, undocumented,         0, 0},
    {181, undocumented,         0, 0},
    {250, undocumented,         8, 0},
    {251, undocumented,         8, 0},
    {252, undocumented,         8, 0},
};

// 4 "Hitachi HDD"
constexpr smart_db_entry hitachi_hdd[] = {
    {160, undocumented,  0, 0},
    {185, undocumented,  0, 0},
    {192, undocumented,  0, 0},
};

// 5 "Hitachi HTS"
constexpr smart_db_entry hitachi_hts[] = {
    {  3, undocumented,  0, 0},
    {187, undocumented,  0, 0},
};

// 6 "Samsung HDD"
constexpr smart_db_entry samsung_hdd[] = {
    {181, undocumented,  0, 0},
    {187, undocumented,  0, 0},
    {223, undocumented,  0, 0},
    {225, undocumented,  0, 0},
};

// 7 "Fujitsu HDD"
constexpr smart_db_entry fujitsu_hdd[] = {
    {203, undocumented,  0, 0},
    {240, undocumented,  0, 0},
};

// 8 "Fujitsu MHZ"
constexpr smart_db_entry fujitsu_mhz[] = {
    {192, "Unexpected power-off count",  5, 0},
    {196, name_kept,                     0, 0},
    {182, undocumented,                  0, 0},
    {185, undocumented,                  0, 0},
    {186, undocumented,                  0, 0},
    {191, undocumented,                  0, 0},
};

// 9 "WDC HDD"
constexpr smart_db_entry wdc_hdd[] = {
    {240, "Head flying hours",  6, 0},
    { 16, undocumented,         0, 0},
};

// 11 "HGST HDD"
constexpr smart_db_entry hgst_hdd[] = {
    {188, undocumented,  0, 0},
};

// 12 "HGST HTS"
constexpr smart_db_entry hgst_hts[] = {
    {  3, undocumented,  0, 0},
    {240, undocumented,  0, 0},
};

// 13 "HGST HUH"
constexpr smart_db_entry hgst_huh[] = {
    { 22, "HelioSeal (Helium fill) status",  0, 0},
};

// 14 "Maxtor HDD"
constexpr smart_db_entry maxtor_hdd[] = {
    {240, "Head flying hours",  6, 0},
    {  6, undocumented,         0, 0},
    { 99, undocumented,         0, 0},
    {100, undocumented,         0, 0},
    {101, undocumented,         0, 0},
    {203, undocumented,         0, 0},
    {204, undocumented,         0, 0},
    {205, undocumented,         0, 0},
    {207, undocumented,         0, 0},
    {208, undocumented,         0, 0},
    {209, undocumented,         0, 0},
    {210, undocumented,         0, 0},
    {211, undocumented,         0, 0},
    {212, undocumented,         0, 0},
};

// 15 "Toshiba HDD"
constexpr smart_db_entry toshiba_hdd[] = {
    {  6, undocumented,  0, 0},
    {185, undocumented,  0, 0},
    {240, undocumented,  0, 0},
};

// 16 "Common (SSD)"
constexpr smart_db_entry common_ssd[] = {
    {170, "Available reserved space",            2, 1},
    {171, "Flash programming failures",          8, 0},
    {172, "Flash erasing failures",              8, 0},
    {173, "Average program/erase cycles",        8, 0},
    {175, "Flash programming failures (worst)",  8, 0},
    {176, "Flash erasing failures (worst)",      8, 0},
    {177, "Flash wear leveling count",           0, 0},
    {178, "Used reserved block count (worst)",   7, 0},
    {179, "Used reserved block count (total)",   7, 0},
    {180, "Unused reserved block count",         8, 0},
    {181, "Flash programming failures (total)",  8, 0},
    {182, "Flash erasing failures (total)",      8, 0},
    {204, "Soft ECC correction rate",            0, 0},
    {218, "CRC error count",                     7, 0},
    {231, "Lifetime remaining",                  2, 1},
    {232, "Available reserved space",            2, 1},
    {233, "Media wearout indicator",             2, 1},
    {241, "Lifetime data written",               8, 0},
    {242, "Lifetime data read",                  8, 0},
};

// 17 "Common (SSDx)"
constexpr smart_db_entry common_ssdx[] = {
    {160, "Uncorrectable sector count",   7, 0},
    {161, "Valid spare block count",      8, 0},
    {162, "Cache data block count",       8, 0},
    {163, "Initial invalid block count",  8, 0},
    {164, "Total erase count",            7, 0},
    {165, "Maximum erase count",          7, 0},
    {166, "Minimum erase count",          7, 0},
    {167, "Average erase count",          7, 0},
    {168, "Maximum erase count of spec",  7, 0},
    {169, "Lifetime remaining",           2, 1},
    {241, name_kept,                      8, 6},
    {242, name_kept,                      8, 6},
};

// 18 "Intel SSD"
constexpr smart_db_entry intel_ssd[] = {
    {175, "Power loss protection failures",  0, 0},
    {225, "Host-written bytes",              8, 6},
    {226, "Timed workload media wear",       0, 0},
    {227, "Timed workload R/W ratio",        2, 1},
    {228, "Timed workload timer",            0, 0},
    {234, "Thermal throttle status",         0, 0},
    {241, name_kept,                         8, 6},
    {242, name_kept,                         8, 6},
    {249, "NAND writes",                     8, 5},
    {236, undocumented,                      0, 0},
    {238, undocumented,                      0, 0},
};

// 19 "Samsung SSD"
constexpr smart_db_entry samsung_ssd[] = {
    {183, "Flash operation failures",  8, 0},
    {202, "SSD mode status",           8, 0},
    {235, "Power recovery count",      8, 0},
    {241, name_kept,                   8, 0},
    {242, name_kept,                   8, 0},
    {250, "SATA downshift count",      8, 0},
    {234, undocumented,                0, 0},
    {236, undocumented,                0, 0},
    {237, undocumented,                0, 0},
    {238, undocumented,                0, 0},
};

// 20 "Samsung MZ"
constexpr smart_db_entry samsung_mz[] = {
    {170, "Grown bad blocks",  8, 0},
    {233, "NAND writes",       8, 0},
    {241, name_kept,           8, 0},
    {242, name_kept,           8, 0},
    { 11, undocumented,        0, 0},
    {234, undocumented,        0, 0},
    {236, undocumented,        0, 0},
    {237, undocumented,        0, 0},
    {238, undocumented,        0, 0},
};

// 21 "Seagate SSD"
constexpr smart_db_entry seagate_ssd[] = {
    {234, undocumented,  8, 0},
    {250, undocumented,  8, 0},
};

// 22 "Crucial SSD"
constexpr smart_db_entry crucial_ssd[] = {
    {202, "Lifetime remaining",              2, 1},
    {206, "NAND program fail count",         8, 0},
    {210, "Successful RAIN recovery count",  8, 0},
    {245, "NAND writes",                     8, 6},
    {246, "Total host sector writes",        8, 0},
    {247, "Host program page count",         8, 0},
    {248, "FTL program page count",          8, 0},
    {189, undocumented,                      0, 0},
};

// 23 "Crucial M4"
constexpr smart_db_entry crucial_m4[] = {
    {181, undocumented,  0, 0},
    {189, undocumented,  0, 0},
    {194, undocumented,  0, 0},
};

// 24 "Kingston SSD"
constexpr smart_db_entry kingston_ssd[] = {
    {  2, name_kept,                            0, 0},
    {  3, name_kept,                            0, 0},
    {  7, name_kept,                            0, 0},
    {  8, name_kept,                            0, 0},
    { 10, name_kept,                            0, 0},
    {100, "Total erase count",                  0, 0},
    {168, "PHY error count",                    7, 0},
    {173, "Flash erase count (average / max)", 10, 0},
    {177, "Flash wear leveling count",          0, 0},
    {189, "Temperature",                        5, 2},
    {192, name_kept,                            7, 0},
    {199, name_kept,                            7, 0},
    {230, "SSD life curve status",              2, 1},
    {231, "SSD time left",                      2, 1},
    {233, "Lifetime flash writes",              7, 5},
    {234, "Total programmed sector count",      7, 0},
    {241, name_kept,                            8, 5},
    {242, name_kept,                            8, 5},
    {244, "Average erase count",                7, 0},
    {245, "Maximum erase count",                7, 0},
    {246, "Total erase count",                  7, 0},
    {250, "Total NAND read retry count",        8, 0},
    {101, undocumented,                         0, 0},
    {160, undocumented,                         0, 0},
    {161, undocumented,                         0, 0},
    {162, undocumented,                         0, 0},
    {163, undocumented,                         0, 0},
    {164, undocumented,                         0, 0},
    {165, undocumented,                         0, 0},
    {166, undocumented,                         0, 0},
    {167, undocumented,                         0, 0},
    {169, undocumented,                         0, 0},
    {196, undocumented,                         1, 0},
    {197, undocumented,                         1, 0},
    {240, undocumented,                         1, 0},
};

// 25 "Mushkin SSD"
constexpr smart_db_entry mushkin_ssd[] = {
    {230, "SSD life curve status",          2, 1},
    {234, "Total programmed sector count",  7, 0},
    {245, undocumented,                     0, 0},
};

// 26 "Kingfast SSD"
constexpr smart_db_entry kingfast_ssd[] = {
    {194, undocumented,  0, 0},
};

// 27 "Deotera SSD"
constexpr smart_db_entry deotera_ssd[] = {
    {160, undocumented,  0, 0},
    {161, undocumented,  0, 0},
    {163, undocumented,  0, 0},
    {164, undocumented,  0, 0},
    {165, undocumented,  0, 0},
    {166, undocumented,  0, 0},
    {167, undocumented,  0, 0},
    {168, undocumented,  0, 0},
    {169, undocumented,  0, 0},
    {245, undocumented,  0, 0},
};

// 28 "Transcend SSD"
constexpr smart_db_entry transcend_ssd[] = {
    {245, "Total host sector writes",  8, 0},
    {234, undocumented,                0, 0},
    {240, undocumented,                0, 0},
};

// 29 "SK hynix SSD"
constexpr smart_db_entry sk_hynix_ssd[] = {
    {100, "Total erase count",            8, 0},
    {231, name_kept,                      3, 1},
    {250, "Total NAND read retry count",  8, 0},
    {168, undocumented,                   0, 0},
    {169, undocumented,                   0, 0},
    {191, undocumented,                   0, 0},
    {212, undocumented,                   0, 0},
    {234, undocumented,                   8, 0},
};

// 30 "Corsair SSD"
constexpr smart_db_entry corsair_ssd[] = {
    {230, "Life curve status",      2, 1},
    {250, "Read error retry rate",  0, 0},
    {160, undocumented,             0, 0},
    {161, undocumented,             0, 0},
    {162, undocumented,             0, 0},
    {163, undocumented,             0, 0},
    {164, undocumented,             0, 0},
    {165, undocumented,             0, 0},
    {166, undocumented,             0, 0},
    {167, undocumented,             0, 0},
    {168, undocumented,             0, 0},
    {169, undocumented,             0, 0},
    {170, undocumented,             0, 0},
    {193, undocumented,             0, 0},
    {225, undocumented,             0, 0},
    {233, undocumented,             0, 0},
    {234, undocumented,             0, 0},
};

// 31 "SanDisk SSD"
constexpr smart_db_entry sandisk_ssd[] = {
    {165, "Block erase count (SLC)",       0, 0},
    {166, "Minimum program/erase cycles",  8, 0},
    {167, "Maxumum bad blocks per die",    8, 0},
    {168, "Maximum program/erase cycles",  8, 0},
    {169, "Total bad blocks",              8, 0},
    {170, "Grown bad blocks",              8, 0},
    {187, name_kept,                       8, 0},
    {188, name_kept,                       8, 0},
    {212, "PHY error count",               8, 0},
    {230, "Media wearout indicator",      11, 1},
    {231, "SSD time left",                 5, 1},
    {233, "NAND writes",                   8, 5},
    {234, "NAND writes (SLC)",             8, 5},
    {235, "Power recovery count",          8, 0},
    {238, "Media wearout indicator",      11, 1},
    {243, "Throttle statistics",           0, 0},
    {244, "Thermal throttle status",       0, 0},
    {249, "NAND writes",                   8, 5},
};

// 32 "SanDisk Extreme"
constexpr smart_db_entry sandisk_extreme[] = {
    {241, name_kept,     8, 8},
    {242, name_kept,     8, 8},
    {233, undocumented,  0, 0},
    {234, undocumented,  0, 0},
};

// 33 "ADATA SSD"
constexpr smart_db_entry adata_ssd[] = {
    {  1, "Read error rate",             0, 0},
    {  2, "Read error rate",             0, 0},
    {  3, "Read error rate",             0, 0},
    {  5, "Reallocated sector count",    5, 0},
    { 10, "Reallocated sector count",    5, 0},
    {177, "Wear range delta",            2, 1},
    {180, "Flash erasing failures",      0, 0},
    {192, "Flash programming failures",  0, 0},
    {230, "SSD life curve status",       0, 0},
    {240, "Soft ECC correction rate",    0, 0},
    {241, name_kept,                     8, 0},
    {242, name_kept,                     8, 0},
    {  8, undocumented,                  0, 0},
    {148, undocumented,                  0, 0},
    {149, undocumented,                  0, 0},
    {150, undocumented,                  0, 0},
    {151, undocumented,                  0, 0},
    {160, undocumented,                  0, 0},
    {161, undocumented,                  0, 0},
    {163, undocumented,                  0, 0},
    {164, undocumented,                  0, 0},
    {165, undocumented,                  0, 0},
    {166, undocumented,                  0, 0},
    {167, undocumented,                  0, 0},
    {168, undocumented,                  0, 0},
    {169, undocumented,                  0, 0},
    {170, undocumented,                  0, 0},
    {173, undocumented,                  0, 0},
    {175, undocumented,                  0, 0},
    {176, undocumented,                  0, 0},
    {178, undocumented,                  0, 0},
    {179, undocumented,                  0, 0},
    {181, undocumented,                  0, 0},
    {182, undocumented,                  0, 0},
    {197, undocumented,                  0, 0},
    {231, undocumented,                  0, 0},
    {233, undocumented,                  0, 0},
    {234, undocumented,                  0, 0},
    {245, undocumented,                  0, 0},
    {246, undocumented,                  0, 0},
    {247, undocumented,                  0, 0},
};

// 35 "Liteon SSD"
constexpr smart_db_entry liteon_ssd[] = {
    {241, name_kept,     8, 6},
    {242, name_kept,     8, 6},
    { 11, undocumented,  0, 0},
    {184, undocumented,  0, 0},
};

// 36 "Liteon CV1"
constexpr smart_db_entry liteon_cv1[] = {
    {249, undocumented,  0, 0},
};

// 37 "Micron SSD"
constexpr smart_db_entry micron_ssd[] = {
    { 11, undocumented,  0, 0},
    {181, undocumented,  0, 0},
    {188, undocumented,  0, 0},
    {238, undocumented,  0, 0},
};

// 38 "Micron M550/M600"
constexpr smart_db_entry micron_m550_m600[] = {
    {202, "Lifetime remaining",              2, 1},
    {206, "Write error rate, in fails/MB",   8, 0},
    {210, "Successful RAIN recovery count",  8, 0},
    {246, "Total host sector writes",        8, 0},
    {247, "Host program page count",         8, 0},
    {248, "Background program page count",   8, 0},
};

// 39 "OCZ SSD"
constexpr smart_db_entry ocz_ssd[] = {
    {167, "SSD protect mode",                    8, 0},
    {168, "PHY error count",                     8, 0},
    {169, "Total bad blocks",                    8, 0},
    {171, "Available OP sector count",           8, 0},
    {195, "Flash programming failures (total)",  8, 0},
    {196, "Flash erasing failures (total)",      8, 0},
    {197, "Total read errors",                   8, 0},
    {198, "Host reads",                          8, 5},
    {199, "Host writes",                         8, 5},
    {201, "Uncorrectable soft read error rate",  9, 0},
    {204, "Soft ECC correction rate",            9, 0},
    {205, "Max rated program/erase count",       8, 0},
    {206, "Minimum erase count",                 8, 0},
    {207, "Maximum erase count",                 8, 0},
    {208, "Average erase count",                 7, 0},
    {210, "CRC error count",                     8, 0},
    {212, "Pages requiring read retry",          8, 0},
    {213, "Simple retry attempts",               8, 0},
    {214, "Adapative retry attempts",            8, 0},
    {222, "RAID recovery count",                 8, 0},
    {224, "In warranty",                        12, 0},
    {225, "DAS polarity (0 = normal)",           8, 0},
    {226, "Partial pfail",                       8, 0},
    {230, "Write throttling",                    8, 0},
    {249, "NAND writes, in pages",               8, 0},
    {251, "NAND reads, in pages",                8, 0},
    {194, undocumented,                          0, 0},
    {202, undocumented,                          0, 0},
    {203, undocumented,                          0, 0},
    {209, undocumented,                          0, 0},
    {211, undocumented,                          0, 0},
    {233, undocumented,                          8, 0},
    {234, undocumented,                          8, 0},
};

// 40 "OCZ SSD / Group 1"
constexpr smart_db_entry ocz_ssd_group_1[] = {
    {233, "Lifetime remaining",  2, 1},
};

// 41 "OCZ SSD / Group 2"
constexpr smart_db_entry ocz_ssd_group_2[] = {
    {209, "Lifetime remaining",  2, 1},
    {211, "CRC error count",     8, 0},
};

// 42 "OCZ SSD / Group 3"
constexpr smart_db_entry ocz_ssd_group_3[] = {
    {194, "Temperature",  5, 2},
};

// 44 "Apple SSD"
constexpr smart_db_entry apple_ssd[] = {
    {173, "Media wearout indicator",  0, 0},
    {174, "Host reads",               8, 7},
    {175, "Host writes",              8, 7},
    {160, undocumented,               0, 0},
    {169, undocumented,               0, 0},
};

// 45 "HGST SSD"
constexpr smart_db_entry hgst_ssd[] = {
    {233, "Lifetime remaining",  2, 1},
};

// 46 "Patriot SSD"
constexpr smart_db_entry patriot_ssd[] = {
    {168, "PHY error count",                    8, 0},
    {173, "Flash erase count (average / max)", 10, 0},
    {230, undocumented,                         0, 0},
    {234, undocumented,                         0, 0},
};

// 47 "HDC"
constexpr smart_db_entry hdc[] = {
    {245, undocumented,  0, 0},
};

// 48 "Intenso"
constexpr smart_db_entry intenso[] = {
    {168, undocumented,  0, 0},
    {245, undocumented,  0, 0},
};

// 49 "Galaxy"
constexpr smart_db_entry galaxy[] = {
    {167, undocumented,  0, 0},
    {168, undocumented,  0, 0},
    {169, undocumented,  0, 0},
    {173, undocumented,  0, 0},
    {240, undocumented,  0, 0},
};

// 50 "Smartbuy"
constexpr smart_db_entry smartbuy[] = {
    {168, undocumented,  0, 0},
};

// 51 "PNY"
constexpr smart_db_entry pny[] = {
    {168, undocumented,  0, 0},
    {230, undocumented,  0, 0},
    {234, undocumented,  0, 0},
};

// 52 "Toshiba SSD"
constexpr smart_db_entry toshiba_ssd[] = {
    {167, undocumented,  0, 0},
    {168, undocumented,  0, 0},
    {169, undocumented,  0, 0},
    {232, undocumented,  0, 0},
    {240, undocumented,  0, 0},
    {249, undocumented,  0, 0},
};

// 53 "Acasis"
constexpr smart_db_entry acasis[] = {
    {160, undocumented,  0, 0},
    {161, undocumented,  0, 0},
    {162, undocumented,  0, 0},
    {163, undocumented,  0, 0},
    {164, undocumented,  0, 0},
    {165, undocumented,  0, 0},
    {166, undocumented,  0, 0},
    {167, undocumented,  0, 0},
};

// 54 "WDC SSD"
constexpr smart_db_entry wdc_ssd[] = {
    {165, undocumented,  0, 0},
    {166, undocumented,  0, 0},
    {167, undocumented,  0, 0},
    {168, undocumented,  0, 0},
    {169, undocumented,  0, 0},
    {230, undocumented,  0, 0},
    {234, undocumented,  0, 0},
    {244, undocumented,  0, 0},
};

// 55 "Silicon Power"
constexpr smart_db_entry silicon_power[] = {
    {168, undocumented,  0, 0},
};

// ---- patterns: alternatives matched against "vendor|model", ignoring case ----------------

// No pattern: the table applies to every vendor and model, or to every firmware.
constexpr std::span<const char* const> any_model{};
// An empty span makes select_smart_tables skip the pattern test. That differs from an array
// holding "", which would match nothing but an empty text. Every row of the list below passes this
// constant, so the firmware argument does not narrow the choice of tables.
constexpr std::span<const char* const> any_firmware{};

// A pattern must cover the whole subject, so the text before "|" is the complete vendor and not a
// prefix. "seagate|st1000dm003" matches, because the eight literals agree and "*" takes the rest.
// "|st1000dm003", the subject for an empty vendor, fails at the first unit. seagate_ssd_patterns
// has the same text, and the class mask of the row decides which of the two tables is reached.
constexpr const char* seagate_hdd_patterns[] = {"seagate|*"};
// Accepts every model of the vendor, so the narrower HTS pattern below adds its table to this one
// and does not replace it.
constexpr const char* hitachi_hdd_patterns[] = {"hitachi|*"};
// The capitals are harmless: wildcard() lowers both sides, so "hitachi|hts541010" matches. For
// that model in the hard-disk class, rows 1, 2, 4 and 5 apply. Row n sets bit n - 1, so the mask
// is 1 + 2 + 8 + 16 = 0x1B. Row 5 comes last and so turns id 3, "Spin-up time" in row 2, into an
// undocumented attribute.
constexpr const char* hitachi_hts_patterns[] = {"hitachi|HTS*"};
// Reached for drives that smart_drive_class puts in class 1. A model such as "ssd 850" contains
// "ssd" and gets class 2, so this row is passed over before its pattern is tried.
constexpr const char* samsung_hdd_patterns[] = {"samsung|*"};
// Covers the MHZ models too. Their table follows directly and has the last word on the ids both
// describe.
constexpr const char* fujitsu_hdd_patterns[] = {"fujitsu|*"};
// Applies on top of the general Fujitsu table. For id 196 its partial entry keeps the name
// "Reallocation event count" from row 1 but sets kind 0, which leaves the value text empty. For id
// 192 it repeats the name and kind of row 1, so the table shown for that attribute becomes this
// one.
constexpr const char* fujitsu_mhz_patterns[] = {"fujitsu|MHZ*"};
// The alternatives are joined by "or": any_matches stops at the first that fits. Two are needed
// because the vendor text must agree in full, and "western digital" does not match the pattern for
// "wdc".
constexpr const char* wdc_hdd_patterns[] = {"wdc|*", "western digital|*"};
// Used by row 10, which shares the entries and the name of row 9. Both halves are restricted here:
// the vendor must be "maxdigital" and the model must begin with "md". Rows 9 and 10 ask for
// different vendors, so one drive does not get both.
constexpr const char* wdc_hdd_10_patterns[] = {"maxdigital|md*"};
// The same text serves hgst_ssd_patterns. In the hard-disk class it leads to the table that marks
// id 188, "Command timeouts" in row 1, as undocumented.
constexpr const char* hgst_hdd_patterns[] = {"hgst|*"};
// The "*" stands at the end, so HTS has to open the model. A model with those letters further
// along matches the general vendor pattern alone.
constexpr const char* hgst_hts_patterns[] = {"hgst|HTS*"};
// No model begins with both HTS and HUH, so rows 12 and 13 exclude each other. An HUH hard disk
// gets rows 1, 2, 11 and 13, a mask of 1 + 2 + 1024 + 4096 = 0x1403, and id 22 is described by row
// 13 alone.
constexpr const char* hgst_huh_patterns[] = {"hgst|HUH*"};
// Matches any model, an empty one included, because a final "*" may stand for no characters: the
// subject "maxtor|" is accepted.
constexpr const char* maxtor_hdd_patterns[] = {"maxtor|*"};
// Hard disks of this vendor match whatever the model. The solid-state counterpart,
// toshiba_ssd_patterns, asks for a model prefix as well.
constexpr const char* toshiba_hdd_patterns[] = {"toshiba|*"};
// Most of these leave the vendor open: "*|CT*" accepts "crucial|ct500mx500ssd1" and also
// "|ct500mx500ssd1", where the vendor is empty. "*|SPCC Solid State Disk" has no final "*", so the
// model must end there. The row stands after "Common (SSD)" and before the vendor tables, which
// lets a vendor table correct single ids. Its partial entries for 241 and 242 keep the names of
// row 16 and count in units of 32 MiB: a raw value of 100 is shown as 3,200 MB.
constexpr const char* common_ssdx_patterns[] = {"*|CT*", "*|MKN*", "*|TS*",
                                               "*|SPCC Solid State Disk", "*|ROCKET*",
                                               "Intenso|*"};
// The table behind this pattern gives id 175 another meaning than row 16 does: power loss
// protection failures instead of the worst flash programming failures. Its place after row 16 is
// what makes that meaning win.
constexpr const char* intel_ssd_patterns[] = {"intel|*"};
// Same text as samsung_hdd_patterns, tried for class 2. It includes the MZ models, which then get
// the next table as well.
constexpr const char* samsung_ssd_patterns[] = {"samsung|*"};
// An MZ drive in the solid-state class gets rows 1, 16, 19 and 20, the mask 0xC8001. Id 170
// changes from "Available reserved space" (row 16) to "Grown bad blocks" (row 20), while id 183
// keeps its row 19 meaning because row 20 has no entry for it. The prefix here is wider than the
// "mzv" test in smart_drive_class: a model like "mz7ln256" needs the solid-state flag to reach
// this row.
constexpr const char* samsung_mz_patterns[] = {"samsung|MZ*"};
// The two entries reached here are undocumented but have kind 8, so the low 40 bits are still
// shown as a value. An undocumented entry of kind 0 shows none.
constexpr const char* seagate_ssd_patterns[] = {"seagate|*"};
// A model that begins with CT also matches "*|CT*" of row 17. The two tables then complement each
// other, with row 17 describing ids 160 to 169 and this one ids such as 202 and 246.
constexpr const char* crucial_ssd_patterns[] = {"crucial|*"};
// The hyphen is an ordinary character and must be present: "crucial|m4-ct128m4ssd2" matches,
// "crucial|m400" does not. The table clears three ids, among them 194, which row 1 describes as
// the temperature.
constexpr const char* crucial_m4_patterns[] = {"crucial|M4-*"};
// Kingfast drives use the Kingston table as their base and are then corrected by row 26. The two
// vendors reach class 2 differently: smart_drive_class accepts "kingston" by name, but a
// "kingfast" drive needs the solid-state flag or a telling model.
constexpr const char* kingston_ssd_patterns[] = {"kingston|*", "kingfast|*"};
// Models that begin with MKN match row 17 too. This table comes later and adds ids 230, 234 and
// 245, none of which row 17 holds.
constexpr const char* mushkin_ssd_patterns[] = {"mushkin|*"};
// Repeats the second alternative of kingston_ssd_patterns on purpose of precedence: its row must
// stay after the Kingston row to refine it. It marks id 194 as undocumented, which the Kingston
// table leaves as the temperature from row 1.
constexpr const char* kingfast_ssd_patterns[] = {"kingfast|*"};
// Restricted to models that begin with "viva". Another model of this vendor gets no table of its
// own and falls back on the common ones.
constexpr const char* deotera_ssd_patterns[] = {"deotera|viva*"};
// Every subject this accepts also fits "*|TS*" of row 17, so both tables apply together. Row 17
// supplies the erase counts, and this table, which shares no id with it, adds 234, 240 and 245.
constexpr const char* transcend_ssd_patterns[] = {"transcend|TS*"};
// The space is a literal, so the vendor must be spelled with exactly one. The table changes id 231
// by a partial entry: the name "Lifetime remaining" stays from row 16, but kind 3 scales the
// current value by 100 / 255. A current value of 51 gives 20 and 255 gives 100.
constexpr const char* sk_hynix_ssd_patterns[] = {"sk hynix|*"};
// smart_drive_class puts this vendor in class 2 by its name alone, so the pattern is tried even
// when the solid-state flag is not set. The table withdraws the row 16 meanings of ids 170 and
// 233.
constexpr const char* corsair_ssd_patterns[] = {"corsair|*"};
// This vendor is solid-state by name as well. Ids 230 and 238 use kind 11, which reads two bytes
// as a number with two decimals: raw 0x0532 has 5 in bits 8-15 and 50 in bits 0-7 and gives "5.50"
// with a percent sign.
constexpr const char* sandisk_ssd_patterns[] = {"sandisk|*"};
// Refines row 31 for models that begin with "pssd". Ids 241 and 242 keep their row 16 names but
// count sectors shown as bytes, so a raw value of 2048 becomes 1,048,576 bytes. Ids 233 and 234,
// "NAND writes" in row 31, become undocumented.
constexpr const char* sandisk_extreme_patterns[] = {"sandisk|pSSD*"};
// Tried for drives of class 2. Drives of this vendor that are classed as hard disks are handled by
// the next pattern.
constexpr const char* adata_ssd_patterns[] = {"adata|*"};
// Belongs to the one row that gives solid-state entries to the hard-disk class. A model such as
// "sp900", without the solid-state flag, contains no "ssd" and gets class 1; this row then lays
// the ADATA entries over "Common (HDD)". Rows 33 and 34 have different class masks and
// smart_drive_class returns a single class, so at most one applies. Row 34 is bit 33, one reason
// the mask must be 64 bits wide.
constexpr const char* adata_ssd_34_patterns[] = {"adata|SP*"};
// The table withdraws the row 1 meaning of id 184 and sets the unit of 241 and 242 to 32 MiB,
// keeping the names from row 16.
constexpr const char* liteon_ssd_patterns[] = {"liteon|*"};
// The final hyphen is required, so "cv1" alone or "cv10" does not fit. The table marks just id
// 249, and everything else comes from row 35 and the common tables.
constexpr const char* liteon_cv1_patterns[] = {"liteon|CV1-*"};
// Includes the M550 and M600 models, for which row 38 then adds names to ids this table does not
// mention.
constexpr const char* micron_ssd_patterns[] = {"micron|*"};
// Two alternatives lead to one table, so both model families share its entries. The model must
// begin with the family name directly after the "|".
constexpr const char* micron_m550_m600_patterns[] = {"micron|M550*", "micron|M600*"};
// smart_drive_class treats this vendor as solid-state by name. The table gives familiar ids quite
// different meanings: 198 and 199 are uncorrectable sectors and CRC errors in row 1 but host reads
// and writes in GiB units here. Dropping the match would therefore show large traffic figures as
// error counts.
constexpr const char* ocz_ssd_patterns[] = {"ocz|*"};
// These have no "*", so the model must be exactly one of the three: "vertex 4" fits, "vertex 4
// ssd" does not. The table gives id 233, undocumented in row 39, the name "Lifetime remaining".
constexpr const char* ocz_ssd_group_1_patterns[] = {"ocz|vector", "ocz|vertex 4", "ocz|arc 100"};
// Exact models again, and here it matters: with "ocz|vertex*" a "vertex 4" would fall into groups
// 1 and 2 at once and take the group 2 meanings of ids 209 and 211 as well.
constexpr const char* ocz_ssd_group_2_patterns[] = {"ocz|agility", "ocz|onyx", "ocz|vertex"};
// Unlike the other two groups this is a prefix, so any text may follow "trion". The table restores
// id 194 as a temperature after row 39 has marked it undocumented, so it must come after that row.
constexpr const char* ocz_ssd_group_3_patterns[] = {"ocz|trion*"};
// Row 43 pairs this pattern with the crucial_ssd array under a name of its own. An edit to the
// Crucial entries therefore changes how these drives are read too.
constexpr const char* zheino_ssd_patterns[] = {"zheino|*"};
// Ids 174 and 175 are a power loss count and a failure count in the common tables, but host reads
// and writes in MiB units in this one.
constexpr const char* apple_ssd_patterns[] = {"apple|*"};
// Takes the same vendor as hgst_hdd_patterns, for class 2. The one entry behind it renames id 233
// and leaves kind and unit as row 16 has them.
constexpr const char* hgst_ssd_patterns[] = {"hgst|*"};
// Capitals in this and the following patterns have no effect on the match. The table reads id 173
// with kind 10 as two 16-bit numbers: raw 0x00640032 gives 100 from bits 16-31 and 50 from bits
// 0-15.
constexpr const char* patriot_ssd_patterns[] = {"Patriot|*"};
// The three letters are the whole vendor text. A longer vendor that merely begins with them does
// not match, because "|" must come next.
constexpr const char* hdc_patterns[] = {"HDC|*"};
// The same pattern is among those of row 17, so these drives get both tables. Row 48 follows and
// withdraws the meaning of id 168 that row 17 gave; the other ids from 160 to 169 keep theirs.
constexpr const char* intenso_patterns[] = {"Intenso|*"};
// The table withdraws the row 16 meaning of id 173. Its other ids are not in the two common tables
// a solid-state drive gets.
constexpr const char* galaxy_patterns[] = {"Galaxy|*"};
// Even where no earlier table describes id 168, the entry counts: smart_table_entry returns it
// instead of null, so the attribute is tied to this table and not to the default entry.
constexpr const char* smartbuy_patterns[] = {"Smartbuy|*"};
// The first "*" lets the vendor continue after these letters: "pny technologies|cs900" matches,
// with the star taking " technologies" one unit at a time until "|" fits. It also matches no
// characters, so plain "pny" is accepted.
constexpr const char* pny_patterns[] = {"PNY*|*"};
// Narrower than the hard-disk pattern of this vendor. A solid-state model with another beginning
// does not get this table, and id 232 keeps the meaning from row 16.
constexpr const char* toshiba_ssd_patterns[] = {"Toshiba|THNS*"};
// Recognised by the model alone; the vendor may be anything or empty.
constexpr const char* acasis_patterns[] = {"*|ACSC*"};
// The same two vendor spellings as wdc_hdd_patterns. A new spelling has to be added to both arrays
// if it is to work for both drive classes.
constexpr const char* wdc_ssd_patterns[] = {"wdc|*", "western digital|*"};
// The vendor contains a literal space. A drive of this vendor whose model is "SPCC Solid State
// Disk" also gets row 17, and this later table then marks id 168 as undocumented.
constexpr const char* silicon_power_patterns[] = {"silicon power|*"};

// ---- the list -------------------------------------------------------------------------------

// {name, class mask, vendor|model patterns, firmware patterns, entries}
constexpr smart_db_table tables[] = {
    /*  1 */ {"Common",            smart_class_all, any_model, any_firmware, common},
    /*  2 */ {"Common (HDD)",      smart_class_hdd, any_model, any_firmware, common_hdd},
    /*  3 */ {"Seagate HDD",       smart_class_hdd,
              seagate_hdd_patterns, any_firmware, seagate_hdd},
    /*  4 */ {"Hitachi HDD",       smart_class_hdd,
              hitachi_hdd_patterns, any_firmware, hitachi_hdd},
    /*  5 */ {"Hitachi HTS",       smart_class_hdd,
              hitachi_hts_patterns, any_firmware, hitachi_hts},
    /*  6 */ {"Samsung HDD",       smart_class_hdd,
              samsung_hdd_patterns, any_firmware, samsung_hdd},
    /*  7 */ {"Fujitsu HDD",       smart_class_hdd,
              fujitsu_hdd_patterns, any_firmware, fujitsu_hdd},
    /*  8 */ {"Fujitsu MHZ",       smart_class_hdd,
              fujitsu_mhz_patterns, any_firmware, fujitsu_mhz},
    /*  9 */ {"WDC HDD",           smart_class_hdd, wdc_hdd_patterns, any_firmware, wdc_hdd},
    /* 10 */ {"WDC HDD",           smart_class_hdd, wdc_hdd_10_patterns, any_firmware, wdc_hdd},
    /* 11 */ {"HGST HDD",          smart_class_hdd, hgst_hdd_patterns, any_firmware, hgst_hdd},
    /* 12 */ {"HGST HTS",          smart_class_hdd, hgst_hts_patterns, any_firmware, hgst_hts},
    /* 13 */ {"HGST HUH",          smart_class_hdd, hgst_huh_patterns, any_firmware, hgst_huh},
    /* 14 */ {"Maxtor HDD",        smart_class_hdd, maxtor_hdd_patterns, any_firmware, maxtor_hdd},
    /* 15 */ {"Toshiba HDD",       smart_class_hdd,
              toshiba_hdd_patterns, any_firmware, toshiba_hdd},
    /* 16 */ {"Common (SSD)",      smart_class_ssd, any_model, any_firmware, common_ssd},
    /* 17 */ {"Common (SSDx)",     smart_class_ssd,
              common_ssdx_patterns, any_firmware, common_ssdx},
    /* 18 */ {"Intel SSD",         smart_class_ssd, intel_ssd_patterns, any_firmware, intel_ssd},
    /* 19 */ {"Samsung SSD",       smart_class_ssd,
              samsung_ssd_patterns, any_firmware, samsung_ssd},
    /* 20 */ {"Samsung MZ",        smart_class_ssd, samsung_mz_patterns, any_firmware, samsung_mz},
    /* 21 */ {"Seagate SSD",       smart_class_ssd,
              seagate_ssd_patterns, any_firmware, seagate_ssd},
    /* 22 */ {"Crucial SSD",       smart_class_ssd,
              crucial_ssd_patterns, any_firmware, crucial_ssd},
    /* 23 */ {"Crucial M4",        smart_class_ssd, crucial_m4_patterns, any_firmware, crucial_m4},
    /* 24 */ {"Kingston SSD",      smart_class_ssd,
              kingston_ssd_patterns, any_firmware, kingston_ssd},
    /* 25 */ {"Mushkin SSD",       smart_class_ssd,
              mushkin_ssd_patterns, any_firmware, mushkin_ssd},
    /* 26 */ {"Kingfast SSD",      smart_class_ssd,
              kingfast_ssd_patterns, any_firmware, kingfast_ssd},
    /* 27 */ {"Deotera SSD",       smart_class_ssd,
              deotera_ssd_patterns, any_firmware, deotera_ssd},
    /* 28 */ {"Transcend SSD",     smart_class_ssd,
              transcend_ssd_patterns, any_firmware, transcend_ssd},
    /* 29 */ {"SK hynix SSD",      smart_class_ssd,
              sk_hynix_ssd_patterns, any_firmware, sk_hynix_ssd},
    /* 30 */ {"Corsair SSD",       smart_class_ssd,
              corsair_ssd_patterns, any_firmware, corsair_ssd},
    /* 31 */ {"SanDisk SSD",       smart_class_ssd,
              sandisk_ssd_patterns, any_firmware, sandisk_ssd},
    /* 32 */ {"SanDisk Extreme",   smart_class_ssd,
              sandisk_extreme_patterns, any_firmware, sandisk_extreme},
    /* 33 */ {"ADATA SSD",         smart_class_ssd, adata_ssd_patterns, any_firmware, adata_ssd},
    /* 34 */ {"ADATA SSD",         smart_class_hdd, adata_ssd_34_patterns, any_firmware, adata_ssd},
    /* 35 */ {"Liteon SSD",        smart_class_ssd, liteon_ssd_patterns, any_firmware, liteon_ssd},
    /* 36 */ {"Liteon CV1",        smart_class_ssd, liteon_cv1_patterns, any_firmware, liteon_cv1},
    /* 37 */ {"Micron SSD",        smart_class_ssd, micron_ssd_patterns, any_firmware, micron_ssd},
    /* 38 */ {"Micron M550/M600",  smart_class_ssd,
              micron_m550_m600_patterns, any_firmware, micron_m550_m600},
    /* 39 */ {"OCZ SSD",           smart_class_ssd, ocz_ssd_patterns, any_firmware, ocz_ssd},
    /* 40 */ {"OCZ SSD / Group 1", smart_class_ssd,
              ocz_ssd_group_1_patterns, any_firmware, ocz_ssd_group_1},
    /* 41 */ {"OCZ SSD / Group 2", smart_class_ssd,
              ocz_ssd_group_2_patterns, any_firmware, ocz_ssd_group_2},
    /* 42 */ {"OCZ SSD / Group 3", smart_class_ssd,
              ocz_ssd_group_3_patterns, any_firmware, ocz_ssd_group_3},
    /* 43 */ {"Zheino SSD",        smart_class_ssd, zheino_ssd_patterns, any_firmware, crucial_ssd},
    /* 44 */ {"Apple SSD",         smart_class_ssd, apple_ssd_patterns, any_firmware, apple_ssd},
    /* 45 */ {"HGST SSD",          smart_class_ssd, hgst_ssd_patterns, any_firmware, hgst_ssd},
    /* 46 */ {"Patriot SSD",       smart_class_ssd,
              patriot_ssd_patterns, any_firmware, patriot_ssd},
    /* 47 */ {"HDC",               smart_class_ssd, hdc_patterns, any_firmware, hdc},
    /* 48 */ {"Intenso",           smart_class_ssd, intenso_patterns, any_firmware, intenso},
    /* 49 */ {"Galaxy",            smart_class_ssd, galaxy_patterns, any_firmware, galaxy},
    /* 50 */ {"Smartbuy",          smart_class_ssd, smartbuy_patterns, any_firmware, smartbuy},
    /* 51 */ {"PNY",               smart_class_ssd, pny_patterns, any_firmware, pny},
    /* 52 */ {"Toshiba SSD",       smart_class_ssd,
              toshiba_ssd_patterns, any_firmware, toshiba_ssd},
    /* 53 */ {"Acasis",            smart_class_ssd, acasis_patterns, any_firmware, acasis},
    /* 54 */ {"WDC SSD",           smart_class_ssd, wdc_ssd_patterns, any_firmware, wdc_ssd},
    /* 55 */ {"Silicon Power",     smart_class_ssd,
              silicon_power_patterns, any_firmware, silicon_power},
};

// clang-format on

// Every entry of the built-in tables has an id, a known kind and unit, and no table holds an id
// twice; checked when the program is built.
constexpr bool valid_table(const smart_db_table& t) {
    // With a mask of 0 the class test in select_smart_tables would reject the table for every
    // drive. A null name would break smart_table_names, which builds a string_view from it and so
    // needs a terminated string.
    if (t.class_mask == 0 || t.name == nullptr)
        return false;
    // One flag for each possible id. The id is an 8-bit value, so it cannot index past the end.
    bool seen[256] = {};
    for (const smart_db_entry& e : t.entries) {
        // table_index() stores one position per id, so a second entry for an id would silently
        // replace the first. Refusing duplicates and id 0 also limits a table to 255 entries. The
        // largest stored position + 1 is then 255, which fits the 8-bit cell and leaves 0 free to
        // mean "no entry".
        if (e.id == 0 || seen[e.id])
            return false;
        seen[e.id] = true;
        // Both fields are signed, so the lower bound needs a test of its own. smart_value_text
        // asserts on codes outside these ranges, and this check moves such a mistake in a table
        // from run time to the build.
        if (e.kind < 0 || e.kind >= smart_kind_count || e.unit < 0 || e.unit >= smart_unit_count)
            return false;
    }
    // A table without entries passes, since there is nothing to reject. The patterns are not
    // looked at, so a misspelled one builds without complaint and simply matches no drive.
    return true;
}

// Being constexpr lets the assertion below evaluate it while compiling; it adds no work at
// start-up.
constexpr bool valid_tables() {
    for (const smart_db_table& t : tables)
        if (!valid_table(t))
            return false;
    return true;
}

// Has to be changed together with the list, and with the count in the header. It also keeps the
// list within the 64 rows that select_smart_tables can represent, one bit of its mask for each.
static_assert(std::size(tables) == 55);
// The message does not say which table failed. A zero class mask, a missing name, or a kind or
// unit out of range stops the build here too.
static_assert(valid_tables(), "a built-in SMART table has a bad or repeated entry");

} // namespace

// The position in this span is a table's identity elsewhere: it is the bit number in the mask and
// the argument of smart_table_entry. It counts from 0, while the numbers in the list count from 1,
// so row 5 is index 4. Moving a row changes both its bit and what it overrides.
std::span<const smart_db_table> smart_database() {
    // The array has static storage, so the span and the entry pointers taken from it stay valid
    // for the whole run. The cached index and name lists rely on this, and on the data being
    // constant, since they are built once.
    return tables;
}

} // namespace qv
