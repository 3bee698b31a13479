// Any 512 bytes as an IDENTIFY block: every check, the three strings, the capacity, the kind
// and every presentation decoder must accept it; then the vendor rules on texts taken from the
// input. Bytes past the first 512 choose an extra string range, the controller's link rate
// code, and raw vendor and model texts.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive/ata_identify.h"
#include "drive/vendor_recognition.h"
#include "platform/api_error_cb.h"
#include "storage/storage_stack.h"

namespace {

// Formats every detail, so that a report's arguments are checked against its format.
struct formatting_errors final : qv::api_error_cb {
    unsigned reports = 0;
    __attribute__((format(printf, 4, 0))) void vreport(const char* function, std::uint32_t,
                                                       const char* format, va_list args) override {
        char detail[64];
        if (format)
            std::vsnprintf(detail, sizeof detail, format, args);
        if (!function || !*function)
            std::abort();
        ++reports;
    }
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

// A text is never left ending in the middle of the summary separator.
void check_text(const std::string& text) {
    check(!text.empty());
    check(static_cast<unsigned char>(text.back()) != 0xC2);
    check(text.back() != ' ');
}

void check_vendor_rules(std::string model, std::string vendor) {
    const std::size_t model_in = model.size(), vendor_in = vendor.size();
    qv::recognize_vendor(model, vendor);
    // The rules only cut, swap and glue the two texts, or put short fixed names in.
    check(vendor.size() <= vendor_in + 64);
    check(model.size() <= model_in + vendor_in + 16);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::block512 block{};
    std::memcpy(block.data(), data, size < block.size() ? size : block.size());
    const std::uint8_t* extra = size > 512 ? data + 512 : nullptr;
    const std::size_t extra_size = size > 512 ? size - 512 : 0;

    formatting_errors errors;
    const bool nonzero = qv::NotAllZeroes(block, &errors);
    const bool summed = qv::VerifyChecksum(block, &errors);
    const bool clean = qv::CheckAtaStrings(block, &errors);
    check(errors.reports == unsigned(!nonzero) + unsigned(!summed) + unsigned(!clean));
    check(qv::NotAllZeroes(block, nullptr) == nonzero);
    check(qv::VerifyChecksum(block, nullptr) == summed);
    check(qv::CheckAtaStrings(block, nullptr) == clean);

    const std::string model = qv::get_ata_string(block, 54, 40);
    const std::string serial = qv::get_ata_string(block, 20, 20);
    const std::string firmware = qv::get_ata_string(block, 46, 8);
    check(model.size() <= 40 && serial.size() <= 20 && firmware.size() <= 8);
    if (extra_size >= 4) {
        const std::size_t offset = std::size_t(extra[0]) | (std::size_t(extra[1]) << 8);
        const std::size_t length = std::size_t(extra[2]) | (std::size_t(extra[3]) << 8);
        const std::string any = qv::get_ata_string(block, offset, length);
        check(any.size() <= length && (offset >= 512 ? any.empty() : any.size() <= 512 - offset));
    }

    std::uint64_t bytes = 0;
    (void)qv::get_ata_capacity(block, bytes);
    (void)qv::is_solid_state(block);

    const std::uint32_t other = extra_size >= 5 ? extra[4] % 8 : 0;
    const qv::link_rate_text rate = qv::decode_link_rate(block, other);
    check_text(rate.rate);
    check(rate.mismatch == !rate.other.empty());
    check_text(qv::supported_rates_text(block));
    check_text(qv::rotation_rate_text(block));
    check_text(qv::form_factor_text(block));
    check_text(qv::ata_standard_text(block));
    const qv::ultra_dma_text udma = qv::decode_ultra_dma(block);
    check_text(udma.status);
    check(udma.supported == !udma.tag.empty());
    const auto features = qv::decode_features(block);
    check(features.size() == 9);
    for (const auto& f : features)
        check_text(f.status_text);
    check_text(qv::feature_summary(block));
    check(qv::world_wide_name_text(block).size() == 16);

    // Vendor rules on the block's own texts and on raw texts from the rest of the input.
    check_vendor_rules(model, serial);
    check_vendor_rules(model, firmware);
    check_vendor_rules(serial, model);
    if (extra_size > 5) {
        const std::string rest(reinterpret_cast<const char*>(extra + 5), extra_size - 5);
        const std::size_t cut = rest.empty() ? 0 : std::uint8_t(rest[0]) % (rest.size() + 1);
        check_vendor_rules(rest.substr(cut), rest.substr(0, cut));
        check_vendor_rules(model, rest);
        check_vendor_rules(rest, "");
    }

    qv::drive_record drive;
    drive.identify = block;
    drive.identify_sources = block[0] & 1;
    drive.vendor = firmware;
    drive.product = serial;
    drive.friendly_name = model;
    drive.device_id = u"scsi\\disk&ven_&prod_dataram_ramdisk";
    (void)qv::drive_vendor_model(drive);

    qv::raid_drive_record member;
    member.identify = block;
    member.has_identify = block[1] & 1;
    member.model = serial;
    (void)qv::raid_drive_vendor_model(member);
    return 0;
}
