// Turns whatever parses as a snapshot into the documented JSON view. Odd values must give JSON,
// never a crash or a sanitizer report, and:
// - the output dumps as valid JSON;
// - outside "raw" no number is an all-ones placeholder (18446744073709551615, or 4294967295
//   for a 32-bit field);
// - every index the view gives (a drive's array, an array's controller and member drives, a
//   partition's volumes) names an element that exists.
//
// The seeds (fuzz/seeds/json_view_fuzz/) are the pages target's plus a scan of the Linux example
// machine; json_view_fuzz.options keeps them whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/json_view.h"
#include "storage/storage_stack.h"

namespace {

using nlohmann::ordered_json;

// Keys whose all-ones value could only be the 32-bit placeholder.
bool is_32_bit(const std::string& key) {
    return key == "device_number" || key == "logical_block_size" || key == "stripe_size_bytes" ||
           key == "partition_number";
}

// All ones in 64 bits is the placeholder but in a counter given with its digits (`KEY_s`),
// where it is the counter's real value.
void no_placeholders(const ordered_json& j) {
    if (j.is_array()) {
        for (const auto& e : j)
            no_placeholders(e);
        return;
    }
    if (!j.is_object())
        return;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const ordered_json& v = it.value();
        if (v.is_number_unsigned()) {
            const std::uint64_t n = v.get<std::uint64_t>();
            if (n == ~0ull && !j.contains(it.key() + "_s"))
                std::abort();
            if (n == 0xFFFFFFFFull && is_32_bit(it.key()))
                std::abort();
        }
        no_placeholders(v);
    }
}

void index_in(const ordered_json& index, const ordered_json& list) {
    if (index.is_null())
        return;
    if (!index.is_number_unsigned() || index.get<std::uint64_t>() >= list.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::storage_stack stack;
    if (!stack.parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    stack.assemble(nullptr);
    qv::page_settings settings;
    settings.temperature_warn = static_cast<std::uint32_t>(size % 90);
    settings.temperature_crit = settings.temperature_warn + static_cast<std::uint32_t>(size % 7);
    const ordered_json j = qv::interpreted_json(stack, settings, "fuzz");
    const std::string text = j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    if (!nlohmann::json::accept(text))
        std::abort();
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "raw")
            no_placeholders(it.value());
    for (const auto& d : j["drives"]) {
        index_in(d["array"], j["arrays"]);
        for (const auto& p : d["partition_table"]["partitions"])
            for (const auto& v : p["volumes"])
                index_in(v, j["volumes"]);
    }
    for (const auto& a : j["arrays"]) {
        index_in(a["controller"], j["controllers"]);
        const auto& drives = j["controllers"][a["controller"].get<std::size_t>()]["drives"];
        for (const auto& m : a["members"])
            index_in(m["drive"], drives);
    }
    return 0;
}
