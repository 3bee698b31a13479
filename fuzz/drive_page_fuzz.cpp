// Parses arbitrary bytes as a snapshot, assembles what parses as a loaded snapshot is, and
// builds the page of every device entry and of every member drive, in every temperature unit
// in turn: odd values must give texts, never a crash or a sanitizer report.
//
// Inputs start from the snapshot seeds (fuzz/seeds/drive_page_fuzz/), which reach drives,
// partitions, volumes and a controller with an array.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pages/drive_page.h"
#include "storage/storage_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::storage_stack stack;
    if (!stack.parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    stack.assemble(nullptr);
    qv::page_settings settings;
    settings.details_exp_mask = size;
    qv::detail_page page;
    for (const qv::device_entry& entry : stack.items) {
        settings.temperature_unit = settings.temperature_unit % 8 + 1;
        if (entry.dev)
            qv::build_device_entry_page(stack, entry, settings, page);
        for (const qv::raid_drive_record* member : entry.raid_phy)
            if (member)
                qv::build_member_drive_page(stack, entry, *member, settings, page);
    }
    return 0;
}
