/*
 * Builds the report a person reads on a terminal, together with the exit status bits. It first has
 * all detail pages built for the storage stack, then copies selected rows from them into shorter
 * blocks, looking rows up by their label text, so a label changed in the page builders must be
 * changed here too. Each drive block, volume block and member check adds to three shared results:
 * the output text, the exit bits and the list of problems. The order matters: volume pages are
 * collected before the drive blocks that quote them, leftover volumes are listed after the drive
 * blocks have noted which ones they showed, and the summary comes last.
 */
#include "cli/human_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "cli/error_words.h"
#include "cli/exit_status.h"
#include "drive/ata_identify.h"
#include "drive/names.h"
#include "drive/smart_summary.h"
#include "drive/vendor_recognition.h"
#include "pages/all_pages.h"
#include "pages/left_pane.h"
#include "pages/volume_page.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

// Stands for a missing value throughout the view. It is also compared against: `vendor_product`
// drops a value equal to it, so `value_of` and that check must use the same text.
constexpr const char16_t* dash = u"\u2013";
// A member status other than these two counts as a degraded array.
constexpr std::uint32_t member_unknown = 0, member_ok = 1;
// Either status makes `volume_block` report the volume, even if its Health row carries no badge.
constexpr std::uint32_t vds_offline = 4, vds_failed = 5;

// Tries the interchange form first and falls back to `to_utf8` when that conversion reports
// failure, so text that cannot be converted cleanly is still shown. Both results pass through
// `terminal_safe`, because names and labels read from devices end up on a terminal.
std::string safe(const std::u16string& s) {
    std::string out;
    return terminal_safe(to_interchange_utf8(s, out) ? out : to_utf8(s));
}

std::u16string printf16(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats as UTF-8 and then widens. `vsnprintf` cuts the result at 511 bytes, so this is meant for
// short texts; longer parts, such as attribute names, are joined on as strings by the caller.
std::u16string printf16(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return from_utf8(buf);
}

// The first row of `page` whose first cell is `label`, at any level but a section title's.
const right_row* find_row(const detail_page& page, std::u16string_view label,
                          std::size_t* index = nullptr) {
    // Level 1 rows are skipped because a section title may carry the same words as a row.
    for (std::size_t i = 0; i < page.rows.size(); ++i)
        if (page.rows[i].level >= 2 && !page.rows[i].cells.empty() &&
            page.rows[i].cells[0] == label) {
            // `index` is written only on a match, so a caller must test the returned pointer
            // before using it. The pointer refers into `page.rows` and holds only while that
            // vector is not changed.
            if (index)
                *index = i;
            return &page.rows[i];
        }
    return nullptr;
}

// The rows under row `i` (those after it with a higher level).
std::vector<const right_row*> children(const detail_page& page, std::size_t i) {
    // Stops at the first row of the same or a lower level. With levels 2, 3, 4, 2 and `i` at the
    // first row, the rows of level 3 and 4 are returned, so grandchildren are included.
    std::vector<const right_row*> out;
    for (std::size_t k = i + 1; k < page.rows.size() && page.rows[k].level > page.rows[i].level;
         ++k)
        out.push_back(&page.rows[k]);
    return out;
}

// Accepts null so that the result of `find_row` can be passed straight in; a missing row and a row
// with only a label both give the dash.
std::u16string value_of(const right_row* r) {
    return r && r->cells.size() > 1 ? r->cells[1] : std::u16string(dash);
}

// A page row as a row of the view: nothing in it is clickable or folds on a terminal.
right_row copied(const right_row& r, int level) {
    right_row c = r;
    c.level = level;
    c.section = 0;
    c.expanded = true;
    c.clickable = false;
    c.alt_cell = 0;
    c.alternatives.clear();
    // The column layout has to follow the new level, or a row moved to another depth would be
    // aligned with the wrong neighbours. Rows with other layouts, such as table rows, keep theirs.
    if (level == 2 && c.cells.size() == 2)
        c.columns = right_columns::label_value;
    else if (level == 3 && c.columns == right_columns::label_value)
        c.columns = right_columns::nested_label_value;
    return c;
}

right_row label_row(std::u16string label, std::u16string value) {
    right_row r;
    r.level = 2;
    r.cells = {std::move(label), std::move(value)};
    r.columns = right_columns::label_value;
    return r;
}

// Colours the whole row, unlike the rows copied from a page, which keep the badge they came with.
right_row reason_row(std::u16string label, std::u16string value,
                     std::optional<page_colour> colour) {
    right_row r;
    r.level = 3;
    r.cells = {std::move(label), std::move(value)};
    r.columns = right_columns::nested_label_value;
    r.row_colour = colour;
    return r;
}

right_row table_row(std::vector<std::u16string> cells, bool header) {
    right_row r;
    r.level = 3;
    r.cells = std::move(cells);
    r.columns = right_columns::volume_table;
    // `bold` holds one bit per cell, so a header of 7 cells gets (1 << 7) - 1 = 127, with bits 0
    // to 6 set.
    if (header)
        r.bold = (1u << r.cells.size()) - 1;
    return r;
}

// A null name and an empty name mean different things: the first is an attribute that is not
// known, the second one that is known but has no documented meaning.
std::u16string attribute_name(const smart_attribute& a) {
    return !a.name    ? std::u16string(u"[ Unknown ]")
           : !*a.name ? std::u16string(u"[ Undocumented ]")
                      : from_utf8(a.name);
}

// `none64` marks a size that is not known and must not be formatted as a number.
std::u16string size_2dp(std::uint64_t bytes) {
    return bytes == none64 ? std::u16string(dash) : format_bytes(bytes_style_binary, bytes, true);
}

// A page text without the line feed an unnamed partition type ends in.
std::u16string one_line(std::u16string text) {
    while (!text.empty() && (text.back() == u'\n' || text.back() == u' '))
        text.pop_back();
    return text;
}

// Collects the report for one stack. It keeps references to the constructor's arguments and
// pointers into its own `all`, so it must not outlive the former nor be copied once `write` has
// begun. `write` moves the text out at the end, so an object is good for one call.
class view_writer {
public:
    view_writer(const storage_stack& stack, const page_settings& settings,
                const std::vector<disk_access>& access, const text_options& options)
        : stack(stack), settings(settings), access(access), options(options),
          all(build_all_pages(stack, settings)) {}

    // `all.pane.rows` and `all.pages` run in parallel: page `i` belongs to row `i`. A row can lack
    // a page, and the page list may be shorter than the row list, hence the double check before
    // each use.
    human_view write() {
        stack_header();
        // The volumes' pages first: the drives' partitions show their file systems.
        for (std::size_t i = 0; i < all.pane.rows.size(); ++i)
            if (page_for(&all.pane.rows[i]) == page_kind::volume && i < all.pages.size() &&
                all.pages[i])
                volume_pages.emplace_back(all.pane.rows[i].volume,
                                          std::make_pair(&all.pane.rows[i], &*all.pages[i]));
        for (std::size_t i = 0; i < all.pane.rows.size(); ++i) {
            const left_row& row = all.pane.rows[i];
            const detail_page* page =
                i < all.pages.size() && all.pages[i] ? &*all.pages[i] : nullptr;
            if (!page)
                continue;
            // Volume rows print nothing here, since `volume_sections` can decide which of them
            // still need a block only when all drive blocks are done.
            switch (page_for(&row)) {
            case page_kind::device_entry:
                drive_block(row, *page);
                break;
            case page_kind::member_drive:
                // A member at level 2 stands alone in the pane and gets a block of its own. A
                // deeper one is already listed by its array's block, so only its exit bits are
                // gathered and no problem lines are added.
                if (row.level == 2)
                    member_block(row, *page); // a drive the system does not expose
                else
                    member_findings(row, *page, nullptr); // shown in its array's table
                break;
            case page_kind::volume:
            case page_kind::none:
                break;
            }
        }
        // Must follow the loop above: it leaves out volumes that `partition_rows` has put into
        // `shown_volumes`.
        volume_sections();
        summary();
        return {std::move(out), bits};
    }

private:
    // Severity is carried by colour: a badge equal to the critical colour is critical, and callers
    // treat another badge as a warning. A missing badge is not critical.
    bool critical(std::optional<page_colour> c) const { return c && *c == settings.crit_colour; }

    void heading(const std::string& text) {
        // Code 22 ends bold only and leaves other terminal attributes as they are, which a full
        // reset would not.
        out += options.ansi ? "\x1b[1m" + text + "\x1b[22m\n" : text + "\n";
    }

    void block_title(const std::string& text) {
        out += '\n';
        heading(text);
    }

    void emit(const detail_page& rows) { out += page_text(rows, 0, options); }

    // Only `what` is converted here; `who` goes into the summary as passed, so a caller that
    // builds it from stored strings has to run them through `safe` first.
    void problem(const std::string& who, const std::u16string& what) {
        problems.push_back(who + ": " + safe(what));
    }

    void stack_header() {
        const system_time& t = stack.scan_time;
        char when[64];
        // The braces widen the fields to the type `%u` expects and would not compile if a field
        // were ever changed to a type that does not fit.
        std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year},
                      unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                      unsigned{t.second});
        std::string line =
            stack.computer_name.empty() ? std::string("This computer") : safe(stack.computer_name);
        // A stack that was never stamped has no time to tell.
        heading(t.year == 0 ? line : line + ", scanned " + when + " (local time)");
    }

    std::u16string vendor_product(const detail_page& page) const {
        std::u16string text;
        for (const char16_t* label : {u"Vendor", u"Product"}) {
            const std::u16string v = value_of(find_row(page, label));
            // A missing part is left out rather than shown as a dash, so a page with only a
            // product gives just the product, with no leading space.
            if (v == dash)
                continue;
            if (!text.empty())
                text += u' ';
            text += v;
        }
        return text;
    }

    // A block's title: the drive's name, then its vendor and product when the page has them.
    std::string name_with_product(const std::string& name, const detail_page& page) const {
        const std::u16string names = vendor_product(page);
        return names.empty() ? name : name + "  " + safe(names);
    }

    // The page's serial number row ("Serial number", "Serial number / WWN", ...).
    static void copy_serial_row(const detail_page& page, detail_page& to) {
        for (const right_row& r : page.rows)
            if (!r.cells.empty() && r.cells[0].starts_with(u"Serial number")) {
                // Matches by prefix, which `find_row` cannot do, and takes only the first such
                // row.
                to.rows.push_back(copied(r, 2));
                return;
            }
    }

    // The drive's rows of the page that say how it is: serial, capacity, health with its
    // reasons, temperature, power-on hours.
    void copy_row(const detail_page& page, std::u16string_view label, detail_page& to,
                  bool with_children = false) {
        std::size_t index = 0;
        const right_row* r = find_row(page, label, &index);
        // A label the page lacks adds nothing to the view; there is no placeholder row.
        if (!r)
            return;
        to.rows.push_back(copied(*r, 2));
        if (with_children)
            for (const right_row* c : children(page, index))
                to.rows.push_back(copied(*c, 3));
    }

    // The reasons of a SMART health: the drive's own status, the failing pre-fail attributes,
    // and the old-age attributes below their thresholds. Returns the exit bits they give.
    int smart_reasons(const std::vector<smart_attribute>& list, std::optional<std::uint32_t> health,
                      detail_page& to, std::u16string& first) {
        // `first` receives the text for the summary line and is filled by the earliest reason
        // only, so callers must pass it in empty. The SMART status comes before the attributes and
        // therefore wins over them.
        int found = 0;
        if (health && *health == health_failing) {
            to.rows.push_back(reason_row(u"SMART status", u"the drive reports that it is failing",
                                         settings.crit_colour));
            first = u"the drive's SMART status is failing";
            found |= exit_bit::failing_health;
        }
        for (const smart_attribute& a : list) {
            // Status 0 is the one that means below the threshold; the other values give no reason.
            if (a.threshold_status != 0)
                continue;
            // For example, attribute 5 with value 8 and threshold 10 gives "value 8, below its
            // threshold 10". If it is a pre-fail attribute the row is critical and adds bit 8; if
            // it is an old-age attribute the row is a warning and adds bit 32. One of each gives 8
            // | 32 = 40.
            const std::u16string text =
                attribute_name(a) + printf16(": value %u, below its threshold %u%s",
                                             unsigned{a.current()},
                                             unsigned{a.threshold().value_or(0)},
                                             a.pre_fail ? "" : " (an old-age attribute)");
            to.rows.push_back(reason_row(printf16("Attribute %u", unsigned{a.id()}), text,
                                         a.pre_fail ? settings.crit_colour : settings.warn_colour));
            found |= a.pre_fail ? exit_bit::failing_health : exit_bit::past_warning;
            if (first.empty())
                first = printf16("attribute %u ", unsigned{a.id()}) + text;
        }
        return found;
    }

    // "temperature 52 °C (critical)": the row's value and which threshold it reached.
    std::u16string temperature_problem(const right_row& t) const {
        return u"temperature " + value_of(&t) +
               (critical(t.badge) ? u" (critical)" : u" (warning)");
    }

    int temperature_bits(const detail_page& page) const {
        const right_row* t = find_row(page, u"Temperature");
        // Warning and critical temperatures set the same bit; only the problem text tells them
        // apart.
        return t && t->badge ? exit_bit::past_warning : 0;
    }

    std::string not_read_text(const drive_record& d) const {
        // The device path links a scan's access record to the drive. An empty result means there
        // is no record for it, and lets the caller fall back to the stored open error.
        for (const disk_access& a : access)
            if (a.device_path == d.device_path)
                return access_failure(a);
        return {};
    }

    void drive_block(const left_row& row, const detail_page& page) {
        // A device entry row must have both `drive` and `entry` set, as neither is checked here.
        const drive_record& d = *row.drive;
        const device_entry& entry = *row.entry;
        // The stored device name is handed on only if it is a /dev path; otherwise `disk_name`
        // gets an empty string and has the device path alone to work with.
        const std::string name = disk_name(
            d.dos_device.starts_with(u"/dev/") ? d.dos_device : std::u16string(), d.device_path);
        const std::string title = name_with_product(name, page);
        block_title(title);
        detail_page view;
        copy_serial_row(page, view);
        view.rows.push_back(label_row(u"Kind", row.cells.size() > 1 ? row.cells[1] : dash));
        copy_row(page, u"Capacity", view);

        // What could not be read: a live scan's findings, else what the snapshot recorded.
        std::string unread = not_read_text(d);
        if (unread.empty() && !d.opened && d.open_error != 0)
            unread = "cannot be opened for reading: " + error_words(d.open_error);
        if (!unread.empty()) {
            right_row r = label_row(u"Not read", from_utf8(unread));
            r.badge = settings.warn_colour;
            view.rows.push_back(std::move(r));
        }
        // Depends on the drive record alone, not on `unread`: a failed command on a disk that did
        // open gives a "Not read" row but not this bit.
        if (!d.opened && d.open_error != 0)
            bits |= exit_bit::disk_not_opened;

        // An array is judged by its status and its members, a plain drive by its own SMART data,
        // so just one of the two runs.
        if (entry.array)
            array_rows(name, entry, page, view);
        else
            drive_health_rows(name, d, page, view);
        partition_rows(d, page, view);
        emit(view);
    }

    void array_rows(const std::string& name, const device_entry& entry, const detail_page& page,
                    detail_page& view) {
        copy_row(page, u"Array type", view);
        const right_row* status = find_row(page, u"Array status");
        copy_row(page, u"Array status", view);
        // Any badge on the status counts here, warning or critical, whereas the "Physical drives"
        // row further down counts only when it is critical.
        if (status && status->badge) {
            bits |= exit_bit::array_degraded;
            problem(name, u"array status " + value_of(status));
        }
        std::size_t index = 0;
        if (const right_row* members = find_row(page, u"Physical drives", &index)) {
            view.rows.push_back(copied(*members, 2));
            for (const right_row* c : children(page, index))
                view.rows.push_back(copied(*c, 3));
            if (critical(members->badge))
                bits |= exit_bit::array_degraded;
        }
        for (const raid_drive_record* m : entry.raid_phy) {
            if (!m)
                continue;
            // A member whose health cannot be told is taken as undetermined, so missing SMART data
            // alone does not make it a problem.
            const bool failing = smart_health(*m).value_or(health_undetermined) == health_failing;
            // Adds only the summary line. The exit bits for a failing or out-of-order member come
            // from `member_findings`, which `write` calls for the member's own row. When both
            // conditions hold, "Failing" is shown instead of the status name.
            if ((m->status != member_unknown && m->status != member_ok) || failing) {
                const std::u16string serial = trim(from_utf8(m->serial));
                problem(name, u"member " + (serial.empty() ? std::u16string(dash) : serial) + u" " +
                                  (failing ? u"Failing" : raid_drive_status_name(m->status)));
            }
        }
    }

    // Judges a drive that is not an array. The Health row goes into the view first because the
    // reasons are level 3 rows and belong to whichever level 2 row precedes them. `first` keeps
    // one reason for the summary, while the view gets them all.
    void drive_health_rows(const std::string& name, const drive_record& d, const detail_page& page,
                           detail_page& view) {
        std::size_t index = 0;
        const right_row* health = find_row(page, u"Health", &index);
        if (health)
            view.rows.push_back(copied(*health, 2));
        std::u16string first;
        const std::uint32_t overall = drive_health(d);
        int found = 0;
        if (d.has_nvme_smart) {
            // The page lists the critical warnings under the health.
            if (health)
                for (const right_row* c : children(page, index)) {
                    right_row r = copied(*c, 3);
                    r.row_colour = settings.crit_colour;
                    if (first.empty() && c->cells.size() > 1)
                        first = c->cells[1];
                    view.rows.push_back(std::move(r));
                }
        } else {
            std::vector<smart_attribute> list;
            // Without a SMART source the list stays empty, and `smart_reasons` then has only the
            // health status to go by.
            if (d.smart_sources != 0) {
                const vendor_model vm = drive_vendor_model(d);
                build_smart_summary(vm.vendor, vm.model, d.revision, is_ssd(d), d.smart, list);
            }
            found |= smart_reasons(list, smart_health(d), view, first);
            // Used only when there is no SMART data to judge by. It adds a reason but no bit; that
            // is left to the check of `overall` below.
            if (d.smart_sources == 0 && d.predict_status == health_failing) {
                view.rows.push_back(reason_row(u"Failure prediction",
                                               u"the drive predicts that it will fail",
                                               settings.crit_colour));
                if (first.empty())
                    first = u"the drive predicts that it will fail";
            }
        }
        // Takes in failures that gave no reason row above, and the NVMe case, which sets no bits
        // of its own.
        if (overall == health_failing || overall == health_not_ok)
            found |= exit_bit::failing_health;
        bits |= found;
        // One line covers both the state and its cause, for example "health Failing: the drive's
        // SMART status is failing". When the health itself is not failing, as with an old-age
        // attribute below its threshold, the reason stands alone.
        if ((found & exit_bit::failing_health) && health && health->badge)
            problem(name, u"health " + value_of(health) + (first.empty() ? u"" : u": " + first));
        else if (!first.empty())
            problem(name, first);

        const right_row* t = find_row(page, u"Temperature");
        copy_row(page, u"Temperature", view);
        if (t && t->badge) {
            bits |= exit_bit::past_warning;
            problem(name, temperature_problem(*t));
        }
        power_on_hours(page, view);
    }

    // "Power-on hours" of the page's drive information, else the interpreted value of the
    // SMART table's attribute 9 (a drive without IDENTIFY block has no drive information).
    void power_on_hours(const detail_page& page, detail_page& view) {
        if (find_row(page, u"Power-on hours")) {
            copy_row(page, u"Power-on hours", view);
            return;
        }
        // The cells hold text, so the attribute number is compared as a string. The value is in
        // the fifth cell, hence the size check; if no row fits, the view has no hours row.
        for (const right_row& r : page.rows)
            if (r.columns == right_columns::smart_table && r.cells.size() > 4 &&
                r.cells[0] == u"9") {
                view.rows.push_back(label_row(u"Power-on hours", r.cells[4]));
                return;
            }
    }

    // The partitions with what each holds. The page's partition table gives each partition's
    // size and type, in the drive's order.
    void partition_rows(const drive_record& d, const detail_page& page, detail_page& view) {
        const right_row* style = find_row(page, u"Partitioning type");
        std::vector<const right_row*> table;
        // Header rows of the page's table are recognised by their bold cells and dropped, so that
        // `table[i]` is the row of partition `i`.
        for (const right_row& r : page.rows)
            if ((r.columns == right_columns::mbr_partition_table ||
                 r.columns == right_columns::gpt_partition_table) &&
                r.bold == 0)
                table.push_back(&r);
        view.rows.push_back(label_row(u"Partitions", value_of(style)));
        std::vector<right_row> lines;
        for (std::size_t i = 0; i < d.partitions.size(); ++i) {
            const partition_record& p = d.partitions[i];
            // Pairs by position, so `i` has to count the entries skipped below as well; a separate
            // count of printed lines would shift the types of later partitions.
            const right_row* pr = i < table.size() ? table[i] : nullptr;
            const volume_record* v = nullptr;
            // The first extent that leads to a volume decides; any further volumes on the same
            // partition are not shown in this row.
            for (const partition_extent& e : p.extents)
                if ((v = volume_at(e.vcx)))
                    break;
            if (p.number < 0 && !v)
                continue; // unpartitioned space holding nothing
            // A negative number marks space outside any partition. It gets this far only if a
            // volume lies on it.
            std::u16string part =
                p.number < 0 ? std::u16string(u"[ Space ]") : printf16("Partition %d", p.number);
            std::u16string type =
                pr && pr->cells.size() > 4 && p.number >= 0 ? one_line(pr->cells[4]) : dash;
            std::vector<std::u16string> cells{part, size_2dp(p.length), or_dash(type)};
            if (v) {
                // Keeps `volume_sections` from listing this volume again as one that is on no
                // drive.
                shown_volumes.insert(v);
                cells.push_back(file_system_of(*v));
                cells.push_back(or_dash(trim(v->label)));
                cells.push_back(size_2dp(v->total_free));
                cells.push_back(mounts_of(*v));
            } else {
                // Four dashes for file system, label, free space and mount points, so that each
                // row has the 7 cells of the header.
                cells.insert(cells.end(), {dash, dash, dash, dash});
            }
            lines.push_back(table_row(std::move(cells), false));
        }
        if (lines.empty())
            return;
        view.rows.push_back(table_row(
            {u"Partition", u"Size", u"Type", u"File system", u"Label", u"Free", u"Mounted at"},
            true));
        for (right_row& r : lines)
            view.rows.push_back(std::move(r));
    }

    static std::u16string or_dash(std::u16string s) { return s.empty() ? dash : s; }

    // Follows the chain from an extent to its volume through `vcxs`. Both indexes are checked, so
    // an extent that leads nowhere gives null and the partition is shown as holding no volume.
    const volume_record* volume_at(std::uint32_t vcx_index) const {
        if (vcx_index >= stack.vcxs.size())
            return nullptr;
        const std::uint32_t vol = stack.vcxs[vcx_index].vol;
        return vol < stack.vols.size() ? &stack.vols[vol] : nullptr;
    }

    const detail_page* page_of(const volume_record& v) const {
        // Compares addresses and not contents, so `v` must be the same record that the pane row
        // points to, not a copy.
        for (const auto& [volume, at] : volume_pages)
            if (volume == &v)
                return at.second;
        return nullptr;
    }

    // The volume page's file system text: "ext4", "Locked (encrypted)", "Unformatted ...".
    std::u16string file_system_of(const volume_record& v) const {
        if (const detail_page* page = page_of(v))
            return value_of(find_row(*page, u"File system"));
        // The volume's page comes later in the pane: build the same text from the page.
        detail_page p;
        // Needed for a volume that has no entry in `volume_pages`. Its position in the pane makes
        // no difference, since `write` gathers the volume pages before the first drive block.
        build_volume_page(stack, v, settings, p);
        return value_of(find_row(p, u"File system"));
    }

    static std::u16string mounts_of(const volume_record& v) {
        std::u16string text;
        for (const std::u16string& m : v.mount_points) {
            // Empty entries are skipped so that they leave no stray commas; if nothing remains,
            // the result is a dash.
            if (m.empty())
                continue;
            if (!text.empty())
                text += u", ";
            text += m;
        }
        return or_dash(std::move(text));
    }

    // Works out a member's exit bits and, if `view` is given, also its reason rows and problem
    // lines. A null `view` is for a member shown in its array's table, whose problems are reported
    // under the array's name.
    void member_findings(const left_row& row, const detail_page& page, detail_page* view) {
        const raid_drive_record& m = *row.member;
        std::vector<smart_attribute> list;
        if (m.has_smart) {
            const vendor_model vm = raid_drive_vendor_model(m);
            // Whether the member is solid state is known only from its identify data; without it
            // the attributes are read as those of a hard disk.
            build_smart_summary(vm.vendor, vm.model, m.firmware,
                                m.has_identify && is_solid_state(m.identify), m.smart, list);
        }
        // `smart_reasons` needs somewhere to write its rows; without a view they go here and are
        // dropped.
        detail_page scratch;
        std::u16string first;
        const int found = smart_reasons(list, smart_health(m), view ? *view : scratch, first);
        bits |= found | temperature_bits(page);
        if (m.status != member_unknown && m.status != member_ok)
            bits |= exit_bit::array_degraded;
        if (view && !first.empty())
            problem(member_name(page, m), first);
        if (const right_row* t = find_row(page, u"Temperature"); view && t && t->badge)
            problem(member_name(page, m), temperature_problem(*t));
    }

    static std::string member_name(const detail_page& page, const raid_drive_record& m) {
        const std::u16string location = value_of(find_row(page, u"Location"));
        const std::u16string serial = trim(from_utf8(m.serial));
        // Gives, for example, "Bay 3 (S123)", or a dash in place of a location the page does not
        // have. The brackets are left out when the serial number is blank.
        return safe(location) + (serial.empty() ? "" : " (" + safe(serial) + ")");
    }

    void member_block(const left_row& row, const detail_page& page) {
        const raid_drive_record& m = *row.member;
        const std::string title = name_with_product(member_name(page, m), page);
        block_title(title);
        detail_page view;
        copy_serial_row(page, view);
        copy_row(page, u"Capacity", view);
        copy_row(page, u"Health", view);
        // Has to come straight after the Health row, since the reasons it appends are level 3 rows
        // that are read as belonging to the row before them.
        member_findings(row, page, &view);
        if (const right_row* h = find_row(page, u"Health"); critical(h ? h->badge : std::nullopt))
            problem(title, u"health " + value_of(h));
        copy_row(page, u"Temperature", view);
        power_on_hours(page, view);
        emit(view);
    }

    // The volumes that span drives or are software arrays, and those on no drive listed.
    void volume_sections() {
        std::vector<std::pair<const left_row*, const detail_page*>> spanning, elsewhere;
        for (const auto& [v, at] : volume_pages) {
            // A set, because several extents may lie on one disk: extents on disks 0, 0 and 1
            // count as two drives, while two extents on disk 0 count as one.
            std::set<std::uint32_t> disks;
            for (const extent_record& e : v->extents)
                disks.insert(e.disk);
            const bool array = v->has_vds && v->vds.type >= 11 && v->vds.type <= 14;
            // A volume over several drives gets its block even if drive blocks have already shown
            // it in their partition tables, as a table row cannot tell its status. The others are
            // listed only if no drive block showed them.
            if (disks.size() > 1 || array)
                spanning.push_back(at);
            else if (!shown_volumes.count(v))
                elsewhere.push_back(at);
        }
        if (!spanning.empty()) {
            block_title("Volumes over several drives");
            for (const auto& [row, page] : spanning)
                volume_block(*row, *page);
        }
        if (!elsewhere.empty()) {
            block_title("Volumes on no drive above");
            for (const auto& [row, page] : elsewhere)
                volume_block(*row, *page);
        }
    }

    void volume_block(const left_row& row, const detail_page& page) {
        const volume_record& v = *row.volume;
        std::string title = "  " + safe(v.name);
        if (row.cells.size() > 1 && (row.cells[0] == u"Drive" || row.cells[0] == u"Mount"))
            title += "  " + safe(row.cells[0]) + " " + safe(row.cells[1]);
        heading(title);
        detail_page view;
        copy_row(page, u"Type", view);
        copy_row(page, u"Status", view);
        const right_row* health = find_row(page, u"Health");
        copy_row(page, u"Health", view);
        // The volume can be offline or failed without a badge on its Health row, so the status is
        // tested by itself. If both apply, the problem line names the status.
        const bool failed_status =
            v.has_vds && (v.vds.status == vds_offline || v.vds.status == vds_failed);
        if ((v.has_vds && health && health->badge) || failed_status) {
            bits |= exit_bit::array_degraded;
            problem(safe(v.name),
                    (failed_status ? u"array status " : u"array health ") +
                        (failed_status ? value_of(find_row(page, u"Status")) : value_of(health)));
        }
        for (std::size_t i = 0; i < v.extents.size(); ++i) {
            // Health values 0 and 1 give no row, 2 and 3 a warning, and 4 and above a critical
            // one. The rows are only shown: they change neither the exit bits nor the problem
            // list. Extents are numbered from 1.
            const std::uint32_t h = v.extents[i].plex_health;
            if (h > 1)
                view.rows.push_back(
                    reason_row(printf16("Extent %zu", i + 1), vds_health_name(h, false),
                               h >= 4 ? settings.crit_colour : settings.warn_colour));
        }
        copy_row(page, u"Size", view);
        copy_row(page, u"File system", view);
        copy_row(page, u"Label", view);
        view.rows.push_back(label_row(u"Mounted at", mounts_of(v)));
        copy_row(page, u"Physical extents", view, true);
        // The view is indented one step more than a drive block: it sits under its heading.
        out += page_text(view, 2, options);
    }

    void summary() {
        out += '\n';
        // The wording follows the problem list and not `bits`, so a finding that only set an exit
        // bit is not mentioned here.
        if (problems.empty()) {
            std::size_t drives = 0;
            for (const left_row& r : all.pane.rows)
                drives += r.level == 2 && (r.drive || r.member) ? 1 : 0;
            heading(format("No problems found: %zu %s, %zu %s.", drives,
                           drives == 1 ? "drive" : "drives", stack.vols.size(),
                           stack.vols.size() == 1 ? "volume" : "volumes"));
            return;
        }
        heading(problems.size() == 1 ? "1 problem:"
                                     : std::to_string(problems.size()) + " problems:");
        for (const std::string& p : problems)
            out += "  " + p + "\n";
    }

    static std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2))) {
        // Text beyond 255 bytes is cut off, which leaves ample room for the one short sentence it
        // is used for.
        char buf[256];
        va_list args;
        va_start(args, pattern);
        std::vsnprintf(buf, sizeof buf, pattern, args);
        va_end(args);
        return buf;
    }

    const storage_stack& stack;
    const page_settings& settings;
    const std::vector<disk_access>& access;
    const text_options& options;
    // Owns the pages that `volume_pages` points into, so it must not be changed after the
    // constructor.
    all_pages all;
    std::string out;
    int bits = 0;
    std::vector<std::string> problems;
    // Kept in pane order, which is also the order of the volume sections.
    std::vector<std::pair<const volume_record*, std::pair<const left_row*, const detail_page*>>>
        volume_pages;
    std::set<const volume_record*> shown_volumes;
};

} // namespace

human_view build_human_view(const storage_stack& stack, const page_settings& settings,
                            const std::vector<disk_access>& access, const text_options& options) {
    // The writer is a temporary that lives until the end of this statement, so its references to
    // the arguments stay valid while `write` runs. The result holds its own text and bits.
    return view_writer(stack, settings, access, options).write();
}

} // namespace qv
