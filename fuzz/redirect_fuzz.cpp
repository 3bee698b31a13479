// Writes the input as "redirect.ini" into a scratch folder and follows it. Whatever the bytes,
// following must not crash, and a success must name a fully qualified folder that ends in its
// separator.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ini/ini_file.h"
#include "logging/logger.h"
#include "platform/path.h"
#include "platform/wstring_wtf.h"

namespace {

char folder_name[] = "/tmp/qv-redirect-fuzz-XXXXXX";

void remove_scratch() {
    std::remove((std::string(folder_name) + "/redirect.ini").c_str());
    ::rmdir(folder_name);
}

// Made once per process, under /tmp, and removed when the run ends normally.
const std::string& scratch_folder() {
    static const std::string folder = [] {
        if (!mkdtemp(folder_name))
            std::abort();
        std::atexit(remove_scratch);
        return std::string(folder_name) + "/";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = scratch_folder();
    const std::string file = folder + "redirect.ini";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    std::u16string result = qv::from_utf8(folder);
    if (qv::follow_redirects(result, qv::null_logger())) {
        if (result.empty() || !qv::is_fully_qualified(result))
            std::abort();
        const char16_t last = result.back();
        if (last != u'/' && last != u'\\')
            std::abort();
    }
    return 0;
}
