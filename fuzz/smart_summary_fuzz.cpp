// Any bytes as a SMART record and as the drive's texts. Input layout: bytes 0..511 the
// attribute page, 512..1023 the threshold page (short inputs are padded with zeros), byte 1024
// bit 0 the solid-state flag, then the vendor, model and firmware texts separated by line
// feeds. The plausibility test runs on both pages, the summary is built, and every record is
// checked against the page it came from; the vendor text is also used as a wildcard pattern on
// the model. Nothing may crash, and a broken invariant aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "drive/smart_database.h"
#include "drive/smart_summary.h"
#include "logging/logger.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

std::string_view next_field(std::string_view& rest) {
    const std::size_t at = rest.find('\n');
    std::string_view field = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    static indenting_logger* log = new_indenting_logger(nullptr);

    smart_record smart;
    std::memcpy(smart.attributes.data(), data, size < 512 ? size : 512);
    if (size > 512)
        std::memcpy(smart.thresholds.data(), data + 512, size - 512 < 512 ? size - 512 : 512);
    const bool solid_state = size > 1024 && (data[1024] & 1);
    std::string_view rest;
    if (size > 1025)
        rest = std::string_view(reinterpret_cast<const char*>(data) + 1025, size - 1025);
    const std::string_view vendor = next_field(rest);
    const std::string_view model = next_field(rest);
    const std::string_view firmware = next_field(rest);

    looks_like_attribute_set(smart.attributes, log);
    looks_like_attribute_set(smart.thresholds, log);
    check(log->indent() == 0);

    std::vector<smart_attribute> list;
    build_smart_summary(vendor, model, firmware, solid_state, smart, list);
    check(list.size() <= smart_entry_count);

    const std::u16string v = normalize_smart_text(vendor, true);
    const std::u16string m = normalize_smart_text(model);
    const std::u16string f = normalize_smart_text(firmware);
    const std::uint32_t drive_class = smart_drive_class(v, m, solid_state);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const smart_attribute& a = list[i];
        check(a.id() != 0);
        check(i == 0 || list[i - 1].id() <= a.id());
        check(a.raw <= 0xFFFFFFFFFFFFull);
        check(a.database_entry != nullptr);
        check(a.threshold_entry.has_value() == (a.threshold_status != -1));
        if (a.threshold_entry)
            check((*a.threshold_entry)[0] == a.id() &&
                  a.threshold_status == (a.current() >= (*a.threshold_entry)[1] ? 1 : 0));
        check(a.text.size() < 40);

        smart_attribute again;
        again.entry = a.entry;
        again.raw = a.raw;
        interpret_smart_entry(again, drive_class, v, m, f);
        check(again.text == a.text && again.group == a.group && again.name == a.name &&
              again.database_entry == a.database_entry);
    }

    match_wildcard(model, vendor);
    return 0;
}
