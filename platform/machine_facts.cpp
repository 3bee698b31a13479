#include "platform/machine_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "platform/file_read.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

std::string distribution_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::string text, line, name;
        if (!read_regular_file(path, 64 * 1024, text).ok())
            continue;
        std::istringstream in(text);
        while (std::getline(in, line)) {
            for (const char* key : {"PRETTY_NAME=", "NAME="}) {
                std::string k = key;
                if (line.compare(0, k.size(), k) != 0)
                    continue;
                std::string value = line.substr(k.size());
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                    value = value.substr(1, value.size() - 2);
                if (k == "PRETTY_NAME=")
                    return value;
                name = value;
            }
        }
        if (!name.empty())
            return name;
    }
    return "Linux";
}

} // namespace

machine_facts read_machine_facts() {
    machine_facts f;

    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        std::string name(host);
        if (name.size() > 15)
            name.resize(15);
        f.computer_name = from_utf8(name);
    }

    struct utsname u {};
    if (uname(&u) == 0) {
        unsigned major = 0, minor = 0, build = 0;
        std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
        f.os_version.major = major;
        f.os_version.minor = minor;
        f.os_version.build = build;
    }
    std::u16string dist = from_utf8(distribution_name());
    if (dist.size() > 127)
        dist.resize(127);
    f.os_version.service_pack = dist;

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    f.local_time.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    f.local_time.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    f.local_time.day_of_week = static_cast<std::uint16_t>(local.tm_wday);
    f.local_time.day = static_cast<std::uint16_t>(local.tm_mday);
    f.local_time.hour = static_cast<std::uint16_t>(local.tm_hour);
    f.local_time.minute = static_cast<std::uint16_t>(local.tm_min);
    f.local_time.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    f.local_time.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    // The bias of this moment, daylight saving included, so that UTC = local + bias holds for
    // the time just read.
    f.tz_bias = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    return f;
}

} // namespace qv
