#include "platform/ext_system_api.h"

#include <cstdlib>
#include <mutex>

#include "platform/wstring_wtf.h"

namespace qv {
namespace {

system_api api;
std::once_flag resolved;

// The value of the environment variable `name`, or false when it is not set or its value is
// no valid UTF-8 text (which could not stand in a wide text unchanged).
bool lookup(std::u16string_view name, std::u16string& value) {
    if (name.empty() || name.find(u'=') != std::u16string_view::npos ||
        name.find(u'\0') != std::u16string_view::npos)
        return false;
    const char* text = std::getenv(to_utf8(name).c_str());
    return text && from_utf8(value, text, -1);
}

} // namespace

void resolve_system_api() {
    // Neither optional entry point exists on this system: the table stays empty, and users of
    // an entry test it before the call as they would after a failed look-up.
    std::call_once(resolved, [] {});
}

const system_api& the_system_api() { return api; }

bool is_wow64() {
    resolve_system_api();
    bool wow64 = false;
    if (api.is_wow64_process && api.is_wow64_process(wow64))
        return wow64;
    return false;
}

bool expand_environment(std::u16string& text, api_error_cb* errors) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find(u'%', i);
        if (open == std::u16string::npos) {
            out.append(text, i, std::u16string::npos);
            break;
        }
        out.append(text, i, open - i);
        const std::size_t close = text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            // A lone "%": the rest stays as written.
            out.append(text, open, std::u16string::npos);
            break;
        }
        std::u16string value;
        const std::u16string_view name(text.data() + open + 1, close - open - 1);
        if (lookup(name, value))
            out += value;
        else
            out.append(text, open, close - open + 1); // "%NAME%" as written
        i = close + 1;
    }
    text = std::move(out);
    return true;
}

bool init_com_thread() { return false; }

} // namespace qv
