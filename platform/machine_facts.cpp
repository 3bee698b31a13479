#include "platform/machine_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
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

// Seconds since 1970 of noon UTC on the given day.
std::time_t utc_noon(int years_since_1900, int month_index, int day) {
    tm t{};
    t.tm_year = years_since_1900;
    t.tm_mon = month_index;
    t.tm_mday = day;
    t.tm_hour = 12;
    return timegm(&t);
}

// The zone's offset from UTC in seconds at an instant (east positive); 0 when unknown.
long utc_offset(std::time_t at) {
    tm local{};
    return localtime_r(&at, &local) ? local.tm_gmtoff : 0;
}

// The zone as last read, and its winter offset for one year, which costs several conversions
// (in zones with rules, each parses the rule text) and so is kept until the zone or the year
// changes.
class zone_reader {
public:
    // The local time of `at`, after reading the zone again where it may have changed; `winter`
    // gets the lesser of the zone's offsets in January and July of that year.
    tm local_time(std::time_t at, long& winter) {
        std::lock_guard<std::mutex> hold(lock);
        follow_changes(at);
        tm local{};
        if (!localtime_r(&at, &local))
            gmtime_r(&at, &local); // tm_gmtoff stays 0: a bias of 0
        if (!winter_known || winter_year != local.tm_year) {
            winter_offset = std::min(utc_offset(utc_noon(local.tm_year, 0, 15)),
                                     utc_offset(utc_noon(local.tm_year, 6, 15)));
            winter_year = local.tm_year;
            winter_known = true;
        }
        winter = winter_offset;
        return local;
    }

private:
    // With TZ set the C library compares the variable with the text it last read and returns
    // at once when they match, so that runs every time. Without TZ the zone is /etc/localtime,
    // and noticing a new one costs a look-up of the file (about half a microsecond, as much as
    // writing a log line), so that runs once for each second the clock shows.
    void follow_changes(std::time_t at) {
        if (const char* tz = std::getenv("TZ")) {
            tzset();
            if (!tz_set || tz_text != tz) {
                tz_set = true;
                tz_text = tz;
                winter_known = false;
            }
        } else if (tz_set || checked != at) {
            tzset();
            tz_set = false;
            checked = at;
            winter_known = false;
        }
    }

    std::mutex lock;
    bool tz_set = false;
    std::string tz_text;
    std::time_t checked = std::numeric_limits<std::time_t>::min();
    bool winter_known = false;
    int winter_year = 0;
    long winter_offset = 0;
};

} // namespace

local_time_reading read_local_time(const timespec& at) {
    // One for the process, as the C library has one zone; never destroyed, since log lines
    // may still be stamped by threads running at exit.
    static zone_reader* const zone = new zone_reader;
    long winter = 0;
    const tm local = zone->local_time(at.tv_sec, winter);
    local_time_reading r;
    r.time.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    r.time.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    r.time.day_of_week = static_cast<std::uint16_t>(local.tm_wday);
    r.time.day = static_cast<std::uint16_t>(local.tm_mday);
    r.time.hour = static_cast<std::uint16_t>(local.tm_hour);
    r.time.minute = static_cast<std::uint16_t>(local.tm_min);
    r.time.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    r.time.milliseconds = static_cast<std::uint16_t>(at.tv_nsec / 1000000);
    r.bias = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    // Whether the zone data flags a season as daylight saving says nothing about which is
    // winter: Dublin's data flags its winter. The lesser offset is winter everywhere.
    r.standard_bias = static_cast<std::int32_t>(-winter / 60);
    return r;
}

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
    const local_time_reading local = read_local_time(now);
    f.local_time = local.time;
    // The bias of this moment, daylight saving included, so that UTC = local + bias holds for
    // the time just read.
    f.tz_bias = local.bias;
    return f;
}

} // namespace qv
