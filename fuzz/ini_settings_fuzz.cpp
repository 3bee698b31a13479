// Parses arbitrary bytes as a settings file, writes the registry out, and parses that text into
// a second registry: the second one must write exactly the same text (the writer's output is a
// fixed point of reading and writing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ini/ini_settings.h"

namespace {

// Backing values for one registry, with one field per registered key, spanning 16, 32 and 64-bit
// numbers, booleans, a four-number rectangle and text. Each run fills two of these through the
// same build step, so the two registries share no state and only the serialized text passes
// between them.
struct settings_block {
    std::uint32_t revision = 0;
    std::int32_t where[4] = {0, 0, 0, 0};
    std::uint32_t state = 0;
    std::uint64_t exp_mask = 0;
    std::uint32_t shown = 0;
    std::uint64_t uptime = 0;
    bool monitor = true;
    bool crc = false;
    std::int32_t offset = -3;
    std::uint16_t port = 8080;
    // 31 is 1f in hex, so the default itself needs a letter digit; port has the same width but
    // keeps the default format.
    std::uint16_t port_hex = 0x1f;
    std::string name = "default";
    std::string comment;

    // Both registries get identical keys, order and formats here, so a difference in their texts
    // can only come from the values.
    void build(qv::ini_settings& s) {
        s.add("_revision", std::make_unique<qv::ini_common>(revision));
        s.add("ui.window.where", std::make_unique<qv::ini_rect>(where));
        s.add("ui.window.state", std::make_unique<qv::ini_common>(state));
        s.add("ui.details.exp_mask", std::make_unique<qv::ini_common>(exp_mask)).format =
            qv::INI_F_hex;
        s.add("ui.messages.shown", std::make_unique<qv::ini_common>(shown)).format = qv::INI_F_hex;
        s.add("stats.uptime", std::make_unique<qv::ini_common>(uptime));
        s.add("conf.scan.monitor_devices", std::make_unique<qv::ini_common>(monitor));
        s.add("conf.enforce_smart_crc", std::make_unique<qv::ini_common>(crc));
        s.add("x.offset", std::make_unique<qv::ini_common>(offset));
        s.add("x.port", std::make_unique<qv::ini_common>(port));
        s.add("x.port_hex", std::make_unique<qv::ini_common>(port_hex)).format = qv::INI_F_hex;
        s.add("x.name", std::make_unique<qv::ini_common>(name));
        // The key has 64 characters, and its value starts out empty.
        s.add("a.key.that.is.longer.than.the.fifty.character.column.of.the.file",
              std::make_unique<qv::ini_common>(comment));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Declared before the registry, so it is destroyed after it.
    settings_block first_values;
    qv::ini_settings first;
    first_values.build(first);
    first.parse(input);
    std::string first_text;
    first.serialize(first_text);

    // Starts from the defaults again: a non-default value that first_text fails to carry would
    // show up as a difference.
    settings_block second_values;
    qv::ini_settings second;
    second_values.build(second);
    second.parse(first_text);
    std::string second_text;
    second.serialize(second_text);

    // The input is not compared, since its spelling may differ from what the writer produces.
    if (first_text != second_text)
        std::abort();
    return 0;
}
