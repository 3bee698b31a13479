// A whole scan against a machine that answers from the fuzz input: every device control gets
// an error code or an answer of any length (up to the caller's buffer) with any contents,
// often the request echoed back with some bytes changed so that headers match and the bytes
// behind them are garbage; every enumeration gets a few members; the software-array tree is
// a small random tree. The scan must neither crash nor read outside an answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "logging/logger.h"
#include "platform/system_interface.h"
#include "platform/vds.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"

namespace {

using namespace qv;

// Formats every line (so that every format and its arguments are exercised) and drops it.
class formatting_logger final : public logger {
public:
    // The format attribute counts the hidden object pointer as argument 1, which makes the format
    // string argument 3. The 0 says the arguments arrive as a va_list, so the compiler checks only
    // the format string.
    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        // Longer lines are cut to 1023 characters and a NUL, but vsnprintf still walks the whole
        // format and reads the arguments behind the cut.
        char buf[1024];
        std::vsnprintf(buf, sizeof buf, format, args);
        (void)prefix;
    }
    ~formatting_logger() override = default;
};

// Answers the scan's system calls by drawing from one shared input stream, so the order of calls
// decides which bytes feed which answer and a given input replays the same run. Once the input is
// used up, FuzzedDataProvider returns the lower end of a range. The zero draw therefore often
// means failure or an empty list: interface and volume enumerations fail, opens fail and loop
// counts are 0, which lets a scan end.
class fuzzed_system final : public system_interface {
public:
    // Only a reference is kept, so the provider must outlive this object, and draws made elsewhere
    // from the same provider shift the answers given here.
    explicit fuzzed_system(FuzzedDataProvider& in) : in(in) {}

    bool enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                std::uint32_t& error) override {
        // Cleared before the failure draw, so a failed enumeration leaves no entries of an earlier
        // call behind.
        out.clear();
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
            error = 13;
            return false;
        }
        const int n = in.ConsumeIntegralInRange<int>(0, cls == device_class::disk ? 4 : 2);
        for (int i = 0; i < n; ++i) {
            device_interface_entry e;
            // Nodes 0 to 8 are few enough that two interfaces often share a node, and they bound
            // the parent chain that get_parent builds.
            e.node = in.ConsumeIntegralInRange<devinst>(0, 8);
            // The letter follows the loop index, so paths within one list differ: the first ends
            // in "#a", the second in "#b". A second call starts at "a" again, so lists of
            // different classes can hold equal paths.
            e.path = text(u"\\\\?\\if#" + std::u16string(1, char16_t(u'a' + i)));
            // An entry with a detail error is still appended, with its node and path filled in, so
            // the caller has to look at the error itself.
            if (in.ConsumeIntegralInRange<int>(0, 9) == 0)
                e.detail_error = 122;
            out.push_back(std::move(e));
        }
        return true;
    }
    std::uint32_t get_device_id(devinst node, std::u16string& id) override {
        // On failure id is left as the caller passed it.
        if (in.ConsumeIntegralInRange<int>(0, 9) == 0)
            return cr_code::no_such_devnode;
        static const char16_t* const ids[] = {
            u"SCSI\\DISK&VEN_ATA&PROD_TEST\\0", u"PCI\\VEN_8086&DEV_2822&SUBSYS_1\\3",
            u"USB\\VID_0BDA&PID_9210\\0123", u"ACRONISVBUS\\VIRTUALDISK\\0",
            u"USBSTOR\\DISK&VEN_GENERIC\\1",   u"PCI\\VEN_1000&DEV_0079\\4"};
        // The index is drawn first and text() then makes its own draw, so one successful answer
        // takes three draws in all.
        id = text(ids[in.ConsumeIntegralInRange<std::size_t>(0, std::size(ids) - 1)]);
        return 0;
    }
    std::uint32_t get_parent(devinst node, devinst& parent) override {
        // Node 0 has no parent. This test also keeps the subtraction below from wrapping an
        // unsigned node.
        if (node == 0 || in.ConsumeIntegralInRange<int>(0, 3) == 0)
            return cr_code::no_such_devnode;
        // Each step lowers the node by one, so a walk from node 3 sees at most 2, 1 and 0 before
        // it fails, and no walk can loop.
        parent = node - 1; // a chain that ends
        return 0;
    }
    bool get_text_property(devinst, device_property p, std::u16string& value) override {
        if (in.ConsumeBool())
            return false;
        // The empty last entry gives a property that exists but has no text, which is a different
        // answer from the false above.
        static const char16_t* const texts[] = {u"USB Mass Storage Device", u"USB",
                                                u"USB Root Hub Controller", u"Disk drive", u""};
        value = text(texts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(texts) - 1)]);
        return true;
    }
    std::uint32_t get_number_property(devinst, device_property, std::uint32_t& value) override {
        if (in.ConsumeBool())
            return cr_code::no_such_value;
        // The whole 32-bit range is possible, so values outside whatever set a property normally
        // has do occur.
        value = in.ConsumeIntegral<std::uint32_t>();
        return 0;
    }
    // Drawn anew on each call, so two calls within one scan can disagree. The same holds for the
    // version index below.
    bool has_node_properties() override { return in.ConsumeBool(); }
    std::uint32_t system_version_index() override {
        return in.ConsumeIntegralInRange<std::uint32_t>(1, 14);
    }

    std::uint32_t open(std::u16string_view, std::uint32_t, std::uint32_t, std::uint32_t,
                       sys_handle& out) override {
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
            return 5;
        // Handles count up from 1 and are not reused within a run. On failure the caller's handle
        // is not written.
        out = ++next_handle;
        return 0;
    }
    // There is nothing to release, because device_control ignores the handle it is given.
    void close(sys_handle) override {}

    std::uint32_t device_control(sys_handle, std::uint32_t, const void* request,
                                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                                 std::uint32_t& returned) override {
        // Set before the early returns, so an error or a missing output buffer reports zero bytes.
        returned = 0;
        if (in.remaining_bytes() == 0)
            return 1; // out of input: nothing is supported any more, the scan winds down
        static const std::uint32_t errors[] = {1, 5, 31, 50, 87, 121, 122, 234, 1117, 1167};
        // Mode 0 fails, 1 to 4 start from the echoed request, and 5 to 7 start from zeros. Mode 7
        // fills the buffer like 5 and 6 but returns an error code with it.
        const int mode = in.ConsumeIntegralInRange<int>(0, 7);
        if (mode == 0)
            return errors[in.ConsumeIntegralInRange<std::size_t>(0, std::size(errors) - 1)];
        auto* o = static_cast<std::uint8_t*>(out);
        // Success without data. The return is also needed for the code below, where out_size - 1
        // would wrap for a size of 0.
        if (!o || out_size == 0)
            return 0;
        // A buffer of exactly out_size bytes: ASan sees any read past what the caller offered.
        std::memset(o, 0, out_size);
        // The copy is bounded by the smaller buffer: a 12-byte request into an 8-byte answer
        // copies 8 bytes, and an 8-byte request into 12 leaves the last 4 zero.
        if (mode <= 4 && request && in_size) // the request echoed back, then patched
            std::memcpy(o, request, std::min(in_size, out_size));
        // Patches may overlap, in which case the later one wins. The loop stops early when the
        // input runs out.
        const std::uint32_t patches = in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
        for (std::uint32_t i = 0; i < patches && in.remaining_bytes(); ++i) {
            const std::uint32_t at = in.ConsumeIntegralInRange<std::uint32_t>(0, out_size - 1);
            // The length is limited by what is left behind the offset, so a patch cannot leave the
            // buffer: with out_size 100 and at 90, at most 10 bytes are taken.
            const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(
                in.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(64, out_size - at)));
            // The drawn length can be 0, and an empty vector may have a null data pointer, which
            // memcpy must not be given.
            if (!bytes.empty())
                std::memcpy(o + at, bytes.data(), bytes.size());
        }
        // The reported length is chosen independently of what was written. Half of the draws take
        // the default and may report fewer bytes than the buffer holds data for, so a parser that
        // trusts a header field over the returned length gets exercised.
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: returned = out_size; break;
        case 1: returned = std::min(in_size, out_size); break;
        default: returned = in.ConsumeIntegralInRange<std::uint32_t>(0, out_size); break;
        }
        return mode == 7 ? 234 : 0; // ERROR_MORE_DATA with a partial answer now and then
    }

    std::uint32_t query_dos_device(std::u16string_view, std::u16string& target) override {
        if (in.ConsumeBool())
            return 2;
        static const char16_t* const names[] = {u"\\Device\\Harddisk0\\DR0",
                                                u"\\Device\\HarddiskVolume1", u"\\Device\\0000001a",
                                                u"\\Device\\Secdisc0"};
        // These names skip text(), so they carry no stray surrogate or NUL. A failed call leaves
        // target unchanged.
        target = names[in.ConsumeIntegralInRange<std::size_t>(0, std::size(names) - 1)];
        return 0;
    }
    std::uint32_t find_volumes(std::vector<std::u16string>& names) override {
        names.clear();
        if (in.ConsumeIntegralInRange<int>(0, 9) == 0)
            return 18;
        const int n = in.ConsumeIntegralInRange<int>(0, 3);
        // The last digit of the GUID is the index. The name for index 0 is the same string that
        // maybe_text() can return, so volumes found here and nodes of the software-array tree can
        // refer to each other.
        for (int i = 0; i < n; ++i)
            names.push_back(u"\\\\?\\Volume{00000000-0000-0000-0000-00000000000" +
                            std::u16string(1, char16_t(u'0' + i)) + u"}\\");
        return 0;
    }
    std::uint32_t get_volume_information(std::u16string_view, volume_information& out) override {
        static const std::uint32_t codes[] = {0, 0, 0, 1005, 0x80310000u, 5};
        // Three of the six entries are 0, so about half of the calls succeed.
        const std::uint32_t r = codes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(codes) - 1)];
        // A braced list is evaluated from left to right, so the draws inside it happen in a fixed
        // order. Function arguments would not give that guarantee.
        if (r == 0)
            out = volume_information{text(u"DATA"), in.ConsumeIntegral<std::uint32_t>(), 255,
                                     in.ConsumeIntegral<std::uint32_t>(), text(u"NTFS")};
        return r;
    }
    std::uint32_t get_disk_free_space(std::u16string_view, disk_free_space& out) override {
        if (in.ConsumeBool())
            return 21;
        // The three numbers are drawn independently over 64 bits, so nothing keeps them consistent
        // with one another.
        out = {in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>(),
               in.ConsumeIntegral<std::uint64_t>()};
        return 0;
    }
    std::uint32_t get_volume_path_names(std::u16string_view,
                                        std::vector<std::u16string>& paths) override {
        paths.clear();
        if (in.ConsumeIntegralInRange<int>(0, 5) == 0)
            return 234;
        const int n = in.ConsumeIntegralInRange<int>(0, 2);
        // Letters start at C for each call, so two volumes can both claim "C:\", and an empty list
        // stands for a volume without a mount point.
        for (int i = 0; i < n; ++i)
            paths.push_back(std::u16string(1, char16_t(u'C' + i)) + u":\\");
        return 0;
    }

    // Builds the tree from the top down, copying a node into its parent once its children are
    // filled. Each loop draws its count once, which bounds the tree: 2 providers, 2 packs, 2
    // volumes, 2 plexes and 3 extents give at most 48 extents.
    void query_vds(vds_service& s) override {
        s = vds_service{};
        s.create_loader = code();
        s.query_providers = code();
        for (int p = in.ConsumeIntegralInRange<int>(0, 2); p > 0; --p) {
            vds_provider_node pn;
            // A failure code does not prune the node: its texts and children are drawn all the
            // same, so the scan can meet a failed call with data behind it.
            pn.query_interface = code();
            pn.query_sw_provider = code();
            pn.name = maybe_text();
            for (int k = in.ConsumeIntegralInRange<int>(0, 2); k > 0; --k) {
                vds_pack_node pk;
                pk.query_interface = code();
                pk.name = maybe_text();
                for (int d = in.ConsumeIntegralInRange<int>(0, 2); d > 0; --d) {
                    vds_disk_node dn;
                    dn.get_properties = code();
                    // Identifiers come from a small pool, so two disks can share one.
                    dn.id = id();
                    dn.size = in.ConsumeIntegral<std::uint64_t>();
                    dn.device_path = maybe_text();
                    dn.name = maybe_text();
                    pk.disks.push_back(dn);
                }
                for (int v = in.ConsumeIntegralInRange<int>(0, 2); v > 0; --v) {
                    vds_volume_node vn;
                    vn.get_properties = code();
                    vn.id = id();
                    vn.type = in.ConsumeIntegralInRange<std::uint32_t>(10, 15);
                    vn.name = maybe_text();
                    for (int x = in.ConsumeIntegralInRange<int>(0, 2); x > 0; --x) {
                        vds_plex_info px;
                        px.query_extents = code();
                        for (int e = in.ConsumeIntegralInRange<int>(0, 3); e > 0; --e) {
                            vds_extent_info ex;
                            // The disk is drawn on its own and may be absent from this pack, while
                            // the volume below is the one that owns the extent.
                            ex.disk_id = id();
                            ex.volume_id = vn.id;
                            // Offset and size each span 64 bits, so their sum can wrap around.
                            ex.offset = in.ConsumeIntegral<std::uint64_t>();
                            ex.size = in.ConsumeIntegral<std::uint64_t>();
                            ex.member_index = in.ConsumeIntegral<std::uint32_t>();
                            px.extents.push_back(ex);
                        }
                        vn.plexes.push_back(px);
                    }
                    pk.volumes.push_back(vn);
                }
                pn.packs.push_back(pk);
            }
            s.providers.push_back(pn);
        }
        // Mostly the normal end of an enumeration, and about one time in eight a failure after the
        // providers already collected.
        s.providers_end = in.ConsumeIntegralInRange<int>(0, 7) ? vds_s_false : 0x80070005u;
    }

    // Fixed values take nothing from the input and keep runs independent of the host's name and
    // clock.
    machine_facts machine() override {
        machine_facts f;
        f.computer_name = u"FUZZ";
        f.local_time = {2026, 12, 5, 18, 13, 0, 0, 0};
        return f;
    }

private:
    // Mostly success, sometimes a failure HRESULT.
    std::uint32_t code() { return in.ConsumeIntegralInRange<int>(0, 7) ? 0 : 0x80070005u; }
    // One of a few GUIDs, so that disks, extents and volumes sometimes refer to each other.
    guid id() {
        guid g;
        // With only four values, equal identifiers are common and references often resolve.
        g.data1 = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        return g;
    }
    std::optional<std::u16string> maybe_text() {
        // A missing text and an empty one are separate results, so callers meet both an optional
        // without a value and one that holds nothing.
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return std::nullopt;
        case 1: return u"\\\\?\\PhysicalDrive0";
        case 2: return u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\";
        default: return u"";
        }
    }
    // A text, now and then with an unpaired surrogate or a NUL inside.
    std::u16string text(std::u16string t) {
        // A surrogate at the end has no partner to follow it, and a NUL at the front makes the
        // text look empty to code that stops at NUL. With the input used up the draw is 0, so late
        // texts end in the surrogate.
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: t += char16_t(0xD800); break;
        case 1: t.insert(t.begin(), char16_t(0)); break;
        default: break;
        }
        return t;
    }

    FuzzedDataProvider& in;
    sys_handle next_handle = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Declared before the system that refers to it, so it is destroyed after it.
    FuzzedDataProvider in(data, size);
    fuzzed_system sys(in);
    storage_stack stack;
    auto* log = new formatting_logger;
    // The flag is drawn before the scan's first call, so it always comes from the start of the
    // draw sequence.
    run_storage_scan(sys, stack, 30, in.ConsumeBool(), log, nullptr);
    // The logger is reference counted and is given up through decref, not delete.
    log->decref();
    return 0;
}
