/*
 * Turns a drive's raw vendor and model texts into a cleaned pair. drive_vendor_model and
 * raid_drive_vendor_model choose the starting texts and hand them to recognize_vendor, which runs
 * recognize: an ordered list of rules that edit both strings in place, each seeing what the
 * earlier ones left. Special cases come first and may stop the run; then unhelpful vendors are
 * blanked, bridges resolved, the model's prefix read and the spelling settled. Blanking the vendor
 * is how a rule hands the decision to the model prefix tables. The tables are constant, so no
 * state survives between calls.
 */
#include "drive/vendor_recognition.h"

#include <cstddef>
#include <string_view>

#include "drive/ata_identify.h"
#include "storage/storage_stack.h"

namespace qv {

namespace {

// Comparison words of the rules: "is" and "begins with" ignore ASCII case; "equals" (==),
// "ends with" and "contains" (find) are exact.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool is(std::string_view text, std::string_view given) {
    if (text.size() != given.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_upper(text[i]) != ascii_upper(given[i]))
            return false;
    return true;
}

bool begins_with(std::string_view text, std::string_view given) {
    // An empty prefix matches nothing, whereas ends_with accepts an empty ending.
    return !given.empty() && text.size() >= given.size() && is(text.substr(0, given.size()), given);
}

bool ends_with(std::string_view text, std::string_view given) {
    return text.size() >= given.size() && text.substr(text.size() - given.size()) == given;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Leading white space, trailing white space and NULs removed.
void trim(std::string& text) {
    // Blanks and NULs may alternate at the end, but a NUL in front stays. A text of blanks alone
    // brings `end` to 0 and comes out empty.
    std::size_t end = text.size();
    while (end > 0 && (is_space(text[end - 1]) || text[end - 1] == '\0'))
        --end;
    std::size_t begin = 0;
    while (begin < end && is_space(text[begin]))
        ++begin;
    text = text.substr(begin, end - begin);
}

std::string trimmed(std::string text) {
    trim(text);
    return text;
}

// Drops the first `n` characters (all of them when the text is shorter).
std::string after(const std::string& text, std::size_t n) {
    return n < text.size() ? text.substr(n) : std::string();
}

// ---- Bridges ----------------------------------------------------------------------------------

struct bridge {
    // Compared with the whole vendor, ignoring case; `shown` then takes its place, so "StoreJet"
    // becomes "Transcend".
    const char* reported;
    const char* shown;
};

// USB and SATA bridges and enclosures that report their own maker instead of the drive's.
constexpr bridge bridges[] = {
    {"ACASIS", "Acasis"},
    {"Apricorn", "Apricorn"},
    {"ASMT", "ASMT"},
    {"Norelsys", "Norelsys"},
    {"Fantom", "Fantom"},
    {"StoreJet", "Transcend"},
    {"ADplus", "Inateck"},
    {"Initio", "Initio"},
    {"MAIWO", "MAIWO"},
    {"MICRONET", "Micronet"},
    {"Silicon Power", "Silicon Power"},
    {"Netac", "Netac"},
    {"LaCie", "LaCie"},
    {"ASMedia", "ASMedia"},
    {"Intenso", "Intenso"},
};

// Declared early because recognize and apply_bridge_rules call each other.
void recognize(std::string& m, std::string& v, int depth);

// A bridge: the drive maker comes from the model alone, and the vendor names both.
void apply_bridge_rules(std::string& m, std::string& v, int depth) {
    // For "ASMT" with "WDC WD10EZEX" the inner pass strips the model to "WD10EZEX" and finds
    // "Western Digital", giving "ASMT / Western Digital". The model keeps the inner pass's edits.
    // When the model names no maker, the bridge's name stands alone.
    for (const bridge& b : bridges) {
        if (!is(v, b.reported))
            continue;
        std::string inner;
        // The inner pass starts from an empty vendor and so never meets a bridge again; the
        // depth bound keeps that true whatever the rules become.
        if (depth == 0)
            recognize(m, inner, depth + 1);
        v = b.shown;
        if (!inner.empty())
            v += " / " + inner;
        return;
    }
    // These vendors also make drives, so a second maker is named only when the model begins like
    // that maker's models. "Seagate" with "WD20EARS" gives "Seagate / Western Digital", while
    // "Seagate" with "ST2000DM001" is left alone.
    if (is(v, "Seagate") && begins_with(m, "WD"))
        v = "Seagate / Western Digital";
    else if (is(v, "ADATA") && begins_with(m, "TOSHIBA"))
        v = "ADATA / Toshiba";
    else if (is(v, "Samsung") && begins_with(m, "ST"))
        v = "Samsung / Seagate";
}

// ---- Blank-vendor table -----------------------------------------------------------------------

// Conditions on the vendor ("is", "begins with") and the model ("begins with"); null means
// no condition.
struct blank_vendor_row {
    // Every condition that is not null must hold for the row to match, so a row of three nulls
    // would blank every vendor.
    const char* v_is;
    const char* v_begins;
    const char* m_begins;
};

// Many of these vendors name a bus or a device class, or hold the start of the model. "WD" with
// "My Passport" is blanked so that the "My Pass" prefix can give "Western Digital"; "WD" with an
// unlisted model stays.
constexpr blank_vendor_row blank_vendor_rows[] = {
    {nullptr, "W", "WDC "},
    {"WD", nullptr, "My Book"},
    {"WD", nullptr, "My Passport"},
    {nullptr, "HGST ", "HGST "},
    {nullptr, "HUA", "HUA"},
    {nullptr, "OCZ-", "OCZ-"},
    {"NVMe", nullptr, nullptr},
    {"ATA", nullptr, nullptr},
    {"MKNSSDEC", nullptr, nullptr},
    {nullptr, "MTFDD", nullptr},
    {nullptr, "MKNSSD", "MKNSSD"},
    {nullptr, "TS", "TS"},
    {"Multiple", nullptr, "Card "},
    {"Single", nullptr, "Flash "},
    {"MTRON MS", nullptr, "MTRON MS"},
    {nullptr, "VIVA", "VIVA"},
    {"Mass", nullptr, nullptr},
    {"SATA", nullptr, nullptr},
    {"USB2.0", nullptr, nullptr},
    {"USB 2.0", nullptr, nullptr},
};

bool blank_vendor_matches(const std::string& m, const std::string& v) {
    for (const blank_vendor_row& row : blank_vendor_rows) {
        if (row.v_is && !is(v, row.v_is))
            continue;
        if (row.v_begins && !begins_with(v, row.v_begins))
            continue;
        if (row.m_begins && !begins_with(m, row.m_begins))
            continue;
        return true;
    }
    return false;
}

// ---- Model prefixes ---------------------------------------------------------------------------

// Which characters may follow a prefix: any (no condition), a digit, a digit or a space, or
// one of a list of upper-case letters.
enum class next_kind { any, digit, digit_or_space, one_of };

struct prefix_vendor_row {
    const char* prefix;
    next_kind next;
    const char* next_letters; // for one_of
    const char* ending;       // exact; null for none
    const char* vendor;
};

// The first matching row wins, and the next character separates makers that share a prefix: "HDT"
// is Hitachi, "HD1" Samsung and "HDN7" HGST.
constexpr prefix_vendor_row prefix_vendor_rows[] = {
    {"ST", next_kind::digit, nullptr, nullptr, "Seagate"},
    {"STM", next_kind::digit, nullptr, nullptr, "Maxtor"},
    {"MH", next_kind::one_of, "TUVWXYZ", nullptr, "Fujitsu"},
    {"MJA", next_kind::any, nullptr, nullptr, "Fujitsu"},
    {"HD", next_kind::one_of, "EPST", nullptr, "Hitachi"},
    {"HTS", next_kind::digit, nullptr, nullptr, "Hitachi or HGTS"},
    {"HDN", next_kind::digit, nullptr, nullptr, "HGST"},
    {"HUA", next_kind::digit, nullptr, nullptr, "HGST"},
    {"HD", next_kind::digit, nullptr, nullptr, "Samsung"},
    {"HE", next_kind::digit, nullptr, nullptr, "Samsung"},
    {"HM", next_kind::digit, nullptr, nullptr, "Samsung"},
    {"HN-", next_kind::any, nullptr, nullptr, "Samsung"},
    {"MM", next_kind::one_of, "CD", nullptr, "Samsung"},
    {"MZ", next_kind::any, nullptr, nullptr, "Samsung"},
    {"PM", next_kind::digit, nullptr, nullptr, "Samsung"},
    {"DT", next_kind::digit, nullptr, nullptr, "Toshiba"},
    {"MG", next_kind::digit, nullptr, nullptr, "Toshiba"},
    {"MK", next_kind::digit, nullptr, nullptr, "Toshiba"},
    {"MQ", next_kind::digit, nullptr, nullptr, "Toshiba"},
    {"THN", next_kind::any, nullptr, nullptr, "Toshiba"},
    {"DT01", next_kind::any, nullptr, nullptr, "Toshiba"},
    {"TS", next_kind::digit, nullptr, nullptr, "Transcend"},
    {"WD", next_kind::digit, nullptr, nullptr, "Western Digital"},
    {"My Book", next_kind::any, nullptr, nullptr, "Western Digital"},
    {"My Pass", next_kind::any, nullptr, nullptr, "Western Digital"},
    {"MFC-", next_kind::any, nullptr, nullptr, "Brother"},
    {"MTF", next_kind::any, nullptr, nullptr, "Micron"},
    {"CT", next_kind::digit, nullptr, nullptr, "Crucial"},
    {"M4-", next_kind::any, nullptr, nullptr, "Crucial"},
    {"C300-", next_kind::any, nullptr, nullptr, "Crucial"},
    {"C400-", next_kind::any, nullptr, nullptr, "Crucial"},
    {"LA", next_kind::one_of, "MT", nullptr, "Liteon"},
    {"LC", next_kind::one_of, "HMST", nullptr, "Liteon"},
    {"LM", next_kind::one_of, "HT", nullptr, "Liteon"},
    {"L8H", next_kind::any, nullptr, nullptr, "Liteon"},
    {"LDH", next_kind::any, nullptr, nullptr, "Liteon"},
    {"LJH", next_kind::any, nullptr, nullptr, "Liteon"},
    {"PX-", next_kind::any, nullptr, nullptr, "Plextor"},
    {"SD", next_kind::digit, nullptr, nullptr, "SanDisk"},
    {"SD", next_kind::one_of, "SW", nullptr, "SanDisk"},
    {"HFS", next_kind::digit, nullptr, nullptr, "SK hynix"},
    {"MKN", next_kind::any, nullptr, nullptr, "Mushkin"},
    {"MD", next_kind::digit, nullptr, "-RO", "MDT (Magnetic Data Technologies)"},
    {"MD", next_kind::digit, nullptr, "BDS", "MaxDigital"},
    {"CHN", next_kind::digit_or_space, nullptr, nullptr, "Zheino"},
    {"PERC ", next_kind::any, nullptr, nullptr, "Dell"},
    {"SSD2SC", next_kind::any, nullptr, nullptr, "PNY"},
    {"SSD Smartbuy ", next_kind::any, nullptr, nullptr, "Smartbuy"},
    {"ACSC", next_kind::any, nullptr, nullptr, "KingSpec"},
    {"LDLC", next_kind::any, nullptr, nullptr, "KingFast"},
    {"VIVA", next_kind::digit, nullptr, nullptr, "Deotera"},
};

bool prefix_vendor_matches(const std::string& m, const prefix_vendor_row& row) {
    const std::string_view prefix = row.prefix;
    if (!begins_with(m, prefix))
        return false;
    if (row.next != next_kind::any) {
        // A model that ends with the prefix has no next character and cannot meet a condition on
        // it.
        if (m.size() <= prefix.size())
            return false;
        const char next = ascii_upper(m[prefix.size()]);
        switch (row.next) {
        case next_kind::digit:
            if (!is_digit(next))
                return false;
            break;
        case next_kind::digit_or_space:
            if (!is_digit(next) && next != ' ')
                return false;
            break;
        case next_kind::one_of:
            // `next` is already upper-case, so the list must be too. It must also be set for every
            // one_of row, because a string_view cannot be built from null.
            if (std::string_view(row.next_letters).find(next) == std::string_view::npos)
                return false;
            break;
        case next_kind::any:
            break;
        }
    }
    return !row.ending || ends_with(m, row.ending);
}

struct prefix_strip_row {
    const char* vendor;
    const char* prefixes[3]; // tried in order; unused slots null
};

// Within a row a longer prefix comes before its own beginning. With "LITEON " first, "LITEON IT
// LCS-128" would become "IT LCS-128" instead of "LCS-128".
constexpr prefix_strip_row prefix_strip_rows[] = {
    {"Western Digital", {"WDC "}},
    {"Hewlett Packard", {"HP "}},
    {"Liteon", {"LITEON IT ", "LITEONIT ", "LITEON "}},
    {"Crucial", {"Crucial_ ", "Crucial_", "Crucial "}},
    {"Micron", {"Micron_ ", "Micron_", "Micron "}},
    {"ADATA", {"ADATA "}},
    {"HGST", {"HGST "}},
    {"Samsung", {"SAMSUNG "}},
    {"Corsair", {"Corsair "}},
    {"Hitachi", {"Hitachi "}},
    {"Intel", {"INTEL "}},
    {"Kingston", {"KINGSTON "}},
    {"Toshiba", {"TOSHIBA "}},
    {"SK hynix", {"HYNIX ", "SK hynix "}},
    {"OCZ", {"OCZ ", "OCZ-"}},
    {"SanDisk", {"SanDisk "}},
    {"Maxtor", {"Maxtor "}},
    {"Fujitsu", {"Fujitsu "}},
    {"ExcelStor", {"ExcelStor Technology ", "ExcelStor "}},
    {"Apple", {"APPLE "}},
    {"TDK", {"TDK "}},
    {"JMicron", {"JMicron "}},
    {"Patriot", {"Patriot "}},
    {"HDC", {"HDC "}},
    {"Intenso", {"INTENSO "}},
    {"Plextor", {"PLEXTOR "}},
    {"VmWare", {"VmWare "}},
    {"MTRON", {"MTRON "}},
    {"Galaxy", {"Galaxy "}},
    {"Seagate", {"Seagate "}},
    {"PNY", {"PNY "}},
    {"Silicon Power", {"SPCC "}},
};

// The vendor a model's prefix names ("" for none); a maker's name in front of the model is
// removed.
std::string apply_model_prefix_rules(std::string& m) {
    // Without this test a bare "MZ" would be taken for Samsung, because its row sets no condition
    // on the next character.
    if (m.size() < 3)
        return {};
    // A match here leaves the model as it is. The strip table is reached only when no prefix row
    // fits, and it removes one maker name at most.
    for (const prefix_vendor_row& row : prefix_vendor_rows)
        if (prefix_vendor_matches(m, row))
            return row.vendor;
    for (const prefix_strip_row& row : prefix_strip_rows) {
        for (const char* prefix : row.prefixes) {
            if (prefix && begins_with(m, prefix)) {
                m.erase(0, std::string_view(prefix).size());
                return row.vendor;
            }
        }
    }
    return {};
}

// ---- Canonical names and model clean-up -------------------------------------------------------

void apply_canonical_vendor(std::string& v) {
    static constexpr const char* spelled[] = {
        "Seagate", "Toshiba", "Samsung", "Kingston", "Liteon",  "Transcend", "Hitachi",
        "Fujitsu", "Dell",    "Mushkin", "SanDisk",  "Buffalo", "Ricoh",     "ASMedia",
    };
    // A combined text such as "ASMT / Toshiba" matches none of these names and passes unchanged.
    for (const char* name : spelled) {
        if (is(v, name)) {
            v = name;
            return;
        }
    }
    // apply_model_cleanup compares the vendor with "Intel" exactly, so it depends on this
    // respelling having run first.
    if (is(v, "Msft"))
        v = "Microsoft";
    else if (is(v, "HP"))
        v = "Hewlett Packard";
    else if (begins_with(v, "INTEL"))
        v = "Intel";
    else if (begins_with(v, "WDC WD") || is(v, "WDC"))
        v = "Western Digital";
    else if (is(v, "XENSRC"))
        v = "Xen Project";
    else if (is(v, "JMCR"))
        v = "JMicron";
}

void apply_model_cleanup(std::string& m, const std::string& v) {
    // "OCZ-VERTEX4" arrives here as "VERTEX4" with vendor "OCZ" and becomes "Vertex 4": the family
    // takes the listed spelling, and a blank is added where none follows it.
    if (v == "OCZ" || v == "HDC") {
        static constexpr const char* families[] = {
            "Agility",   "ARC",   "Colossus", "Octane", "Onyx",   "Petrol", "Radeon",
            "RevoDrive", "Solid", "Trion",    "Vector", "Vertex", "Rocket",
        };
        for (const char* family : families) {
            if (!begins_with(m, family))
                continue;
            const std::size_t n = std::string_view(family).size();
            std::string rest = after(m, n);
            std::string out = family;
            if (!rest.empty() && rest[0] != ' ')
                out += ' ';
            m = out + rest;
            return;
        }
        return;
    }
    if (v == "Intel" && begins_with(m, "SSD")) {
        const std::size_t at = m.find(" SATA");
        if (at != std::string::npos)
            m.resize(at);
        return;
    }
    static constexpr const char* generic[] = {
        "Storage Device", "Flash Disk", "Flash Drive", "USB Flash Disk", "USB Flash Drive",
    };
    for (const char* name : generic) {
        if (is(m, name)) {
            m = name;
            break;
        }
    }
    if (m == "Card  Reader" || m == "CARD-READER")
        m = "Card Reader";
}

// ---- The rule list ----------------------------------------------------------------------------

// M is the model, V the vendor. A `return` is a stop: the later rules, the final trim
// included, are skipped.
void recognize(std::string& m, std::string& v, int depth) {
    if (begins_with(v, "TS-RDF")) {
        m = v;
        v = "Transcend";
        return;
    }
    if (is(v, "JetFlash") && begins_with(m, "Transcend")) {
        // Nine is the length of "Transcend": "Transcend 16GB" becomes "JetFlash 16GB".
        m = "JetFlash" + after(m, 9);
        v = "Transcend";
        return;
    }
    if (is(m, "VBOX HARDDISK")) {
        m = "VirtualBox HardDisk";
        v = "Oracle";
        return;
    }
    // The name is split over both fields. The parts are joined and the vendor stays empty, because
    // the stop keeps the model prefix tables from running.
    if ((v == "USB" && begins_with(m, "DISK")) || (v == "USB3.0" && begins_with(m, "FLASH ")) ||
        (v == "USB Mass" && m == "Storage Device")) {
        m = v + " " + m;
        v.clear();
        return;
    }
    // "Toshiba-TR150" becomes "OCZ-TR150". The stop is essential, since the strip table would
    // remove "OCZ-" again.
    if (begins_with(m, "Toshiba-TR")) {
        m = "OCZ" + after(m, 7);
        v = "Toshiba";
        return;
    }
    if (v == "Micron 1")
        v = "Micron";
    if (begins_with(v, "VID:")) {
        if (m == "BGND3R") {
            v = "Samsung";
            return;
        }
        if (m == "DF4064") {
            v = "SanDisk";
            return;
        }
        if (m == "HCG4a2") {
            v = "SK hynix";
            return;
        }
    }
    if (begins_with(v, "IC25N0") && (begins_with(m, "ATCS") || begins_with(m, "ATMR"))) {
        m = v + m;
        v = "Hitachi";
        return;
    }
    if (begins_with(v, "SSD2SC"))
        v.clear();
    // Vendor "WDC WD10" and model "EZEX" join to "WDC WD10EZEX". The blank-vendor row for "WDC "
    // then clears the vendor, and the strip table leaves "WD10EZEX" with "Western Digital".
    if (begins_with(v, "WDC WD") && !begins_with(m, "WD"))
        m = v + m;
    // "Maxtor 6" with "Y080L0" becomes "Maxtor" with "6Y080L0", as the model's first digit sits in
    // the vendor field. The emptiness test guards the look at the first character.
    if (is(v, "Maxtor 6") && !m.empty() && is_letter(m[0])) {
        m = "6" + m;
        v = "Maxtor";
    }
    if (begins_with(v, "TOR STM"))
        v = "Maxtor";
    if (ends_with(m, "   LENOVO")) {
        // Only the word is cut; trim then takes the blanks in front of it.
        m.resize(m.size() - 6);
        trim(m);
    }
    if (begins_with(v, "C300-") && !begins_with(m, "C300-")) {
        m = v + m;
        v = "Crucial";
        return;
    }
    // "ADATA SP" with "900" becomes "ADATA" with "SP900"; a model that already has the "SP" keeps
    // it once.
    if (is(v, "ADATA SP")) {
        v = "ADATA";
        if (!begins_with(m, "SP"))
            m = "SP" + m;
    }
    if (ends_with(m, " NVMe SAMSU")) {
        // 11 is the length of the ending, which breaks off in the middle of the maker's name.
        m.resize(m.size() - 11);
        v = "Samsung";
        return;
    }
    {
        static constexpr std::string_view marker = " NVMe SAMSUNG ";
        // One blank is kept where the marker stood: "A NVMe SAMSUNG B" becomes "A B". A marker at
        // the very start is ignored, as no model text stands before it.
        const std::size_t p = m.find(marker);
        if (p != std::string::npos && p > 0) {
            m = m.substr(0, p + 1) + m.substr(p + marker.size());
            v = "Samsung";
            return;
        }
    }
    if (ends_with(m, " TOSHIBA"))
        m.resize(m.size() - 8);
    {
        static constexpr std::string_view marker = " NVMe TOSHIBA ";
        const std::size_t p = m.find(marker);
        if (p != std::string::npos && p > 0) {
            m = m.substr(0, p + 1) + m.substr(p + marker.size());
            v = "Toshiba";
            return;
        }
    }
    if (is(v, "COVECUBE")) {
        if (begins_with(m, "CoveFs"))
            m = "DrivePool";
        v = "StableBit";
        return;
    }
    if (begins_with(v, "HzW RAID"))
        v = "HornetTek";
    if (begins_with(m, "Bell ") && is(v, "Packard")) {
        v = "Packard Bell";
        m = after(m, 5);
        return;
    }
    if (begins_with(m, "Silicon-Power") && !begins_with(v, "Silicon")) {
        m = v + " " + m;
        v = "Silicon Power";
        return;
    }
    if (begins_with(v, "PHD ")) {
        v = "Silicon Power";
        // Silicon Power is itself in the bridge table, so this call adds the maker found in the
        // model. The inner pass does the model clean-up that the stop skips here.
        apply_bridge_rules(m, v, depth);
        return;
    }
    if (begins_with(m, "ATA ")) {
        // Trimming again brings the real model to the front, where the prefix rules look.
        m = after(m, 4);
        trim(m);
    }
    if (begins_with(m, "Backup+"))
        v = "Seagate";
    if (is(m, "Patriot Memory")) {
        v = "Patriot";
        m = "Flash storage";
    }
    // These are placeholders rather than makers; blanking them leaves the choice to the model
    // prefix.
    if (begins_with(v, "Generic") || begins_with(v, "General") || is(v, "H/W RAID"))
        v.clear();
    if (is(v, "Ext Hard"))
        v.clear();
    // "ST310005" with "28AS" becomes the model "ST31000528AS", and the "ST" prefix row then gives
    // "Seagate". The size test guards v[2].
    if (begins_with(v, "ST") && v.size() > 2 && is_digit(v[2])) {
        // A Seagate model split across the vendor and product fields.
        if (!begins_with(m, v))
            m = v + m;
        v.clear();
    }
    if (blank_vendor_matches(m, v))
        v.clear();
    // "INTEL SS" with "DSC2BW24" becomes the model "INTEL SSDSC2BW24" and a blank vendor. The
    // strip table then removes "INTEL " and supplies "Intel".
    if (v == "INTEL SS" && begins_with(m, "D")) {
        m = v + m;
        v.clear();
    }
    if (v == "INTEL SS" && begins_with(m, v))
        v.clear();

    apply_bridge_rules(m, v, depth);

    if (!v.empty()) {
        // One trailing comma or underscore goes first, then a trailing " -", so "Name -," ends as
        // "Name". back() needs a text that is not empty.
        if (v.back() == ',' || v.back() == '_')
            v.pop_back();
        if (ends_with(v, " -"))
            v.resize(v.size() - 2);
    }

    // Called even when the vendor is known, because it also strips the maker's name: "Seagate"
    // with "Seagate Expansion" leaves "Expansion".
    const std::string from_prefix = apply_model_prefix_rules(m);
    if (v.empty())
        v = from_prefix;

    apply_canonical_vendor(v);
    apply_model_cleanup(m, v);
    trim(v);
    trim(m);
}

} // namespace

// Both texts are edited in place. Pass them trimmed, since many rules compare the whole text or
// its start and the general trim comes last.
void recognize_vendor(std::string& model, std::string& vendor) {
    recognize(model, vendor, 0);
}

vendor_model drive_vendor_model(const drive_record& drive) {
    vendor_model out;
    // Bytes 54 to 93 hold the ATA model number. The product text serves when there is no identify
    // source or that field is empty.
    if (drive.identify_sources != 0)
        out.model = get_ata_string(drive.identify, 54, 40);
    if (out.model.empty())
        out.model = drive.product;
    trim(out.model);
    out.vendor = trimmed(drive.vendor);

    // With both texts blank, only the device id is left to go by. The search is case-sensitive,
    // and the result is final, so recognition is skipped.
    if (out.vendor.empty() && out.model.empty() &&
        drive.device_id.find(u"dataram_ramdisk") != std::u16string::npos) {
        out.vendor = "Dataram";
        out.model = "RAMDisk";
        return out;
    }
    if (drive.friendly_name == "SanDisk Extreme USB Device")
        out.model = "Extreme";
    // Such a vendor is never passed on: either the friendly name's first word replaces it, or it
    // is blanked and the model decides. The tested names end in a blank, so find(' ') always
    // succeeds.
    if (begins_with(out.vendor, "VID:")) {
        const std::string& friendly = drive.friendly_name;
        if (begins_with(friendly, "Samsung ") || begins_with(friendly, "Toshiba ") ||
            begins_with(friendly, "Hynix "))
            out.vendor = friendly.substr(0, friendly.find(' '));
        else
            out.vendor.clear();
    }
    recognize_vendor(out.model, out.vendor);
    return out;
}

vendor_model raid_drive_vendor_model(const raid_drive_record& drive) {
    vendor_model out;
    if (drive.has_identify)
        out.model = get_ata_string(drive.identify, 54, 40);
    if (out.model.empty())
        out.model = drive.model;
    trim(out.model);
    // The vendor starts empty here, so it comes from the model alone and stays empty when no rule
    // knows it.
    recognize_vendor(out.model, out.vendor);
    return out;
}

} // namespace qv
