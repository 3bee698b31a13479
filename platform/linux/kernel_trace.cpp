/*
 * Writes kernel calls down as JSON lines and later answers the same calls from them without the
 * device. The recorder wraps a set of calls: it notes the question, runs the real call, then
 * writes question and answer as one line. The replay rebuilds the question from the live arguments
 * with the same helpers and takes the first unused line that matches, so both sides have to form
 * questions identically. Each side guards its shared state with a mutex, and the closures they
 * hand out point back at them.
 */
#include "platform/linux/kernel_trace.h"

#include <linux/dm-ioctl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/nvme_ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sim/trace_format.h"

namespace qv {

using nlohmann::json;

namespace {

// The recorder writes these two constants into its first line and both readers hand them to the
// parser, which keeps the two sides in step.
constexpr const char* kernel_trace_name = "quarvelle-kernel-trace";
constexpr int kernel_trace_version = 1;

std::span<const std::uint8_t> bytes_of(const void* p, std::size_t n) {
    return {static_cast<const std::uint8_t*>(p), n};
}

// The size of the plain block an ioctl's argument is, for the requests kept with their bytes;
// 0 for any other request.
std::size_t argument_size(unsigned long request, const void* arg) {
    switch (request) {
    case BLKGETSIZE64: return sizeof(std::uint64_t);
    case HDIO_GET_IDENTITY: return 512;
    case HDIO_DRIVE_TASK: return 7;
    case HDIO_DRIVE_CMD: {
        // 4 bytes of registers, then the sectors asked for in byte 3.
        const auto* args = static_cast<const std::uint8_t*>(arg);
        // A count of 1 gives 4 + 512 = 516 bytes; a count of 0 leaves the registers alone.
        return 4 + std::size_t{args[3]} * 512;
    }
    case DM_TABLE_STATUS: {
        dm_ioctl head;
        std::memcpy(&head, arg, sizeof head);
        // The maximum keeps the whole header in the trace even when data_size holds less than its
        // size.
        return std::max<std::size_t>(head.data_size, sizeof head);
    }
    default: return 0;
    }
}

// An NVMe admin command as a question: its bytes with the data pointer left out.
std::string nvme_question(const nvme_admin_cmd& cmd) {
    // Works on a copy, so the caller's command keeps its pointer. The address differs from run to
    // run and the result is the kernel's output; left in, either could keep a replayed command
    // from matching its recording.
    nvme_admin_cmd q = cmd;
    q.addr = 0;
    q.result = 0;
    return trace_hex(bytes_of(&q, sizeof q));
}

// False when the key is absent, is not a string or does not decode. The buffer is emptied first,
// so one vector can serve several keys in turn.
bool unhex(const json& line, const char* key, std::vector<std::uint8_t>& out) {
    out.clear();
    const auto it = line.find(key);
    return it != line.end() && it->is_string() && trace_unhex(it->get<std::string>(), out);
}

// A missing key, a string or a fraction gives the fallback; callers pass ENOTTY for "rc" so that a
// line without a return code does not read as success.
int number(const json& line, const char* key, int fallback = 0) {
    const auto it = line.find(key);
    return it != line.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// The completion's result double word; 0 when the line holds no unsigned 32-bit number.
std::uint32_t result_of(const json& line) {
    const auto it = line.find("result");
    // The range goes up to 0xFFFFFFFF, which does not fit the int that number() returns. A
    // negative value parses as signed and so gives 0.
    return it != line.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= UINT32_MAX
               ? static_cast<std::uint32_t>(it->get<std::uint64_t>())
               : 0;
}

// Every call line names its node; the replay then holds them.
bool accept(std::vector<json> lines, const std::string& name, const std::string& root,
            std::unique_ptr<kernel_trace_replay>& out, std::string& error) {
    for (const json& l : lines) {
        // take() reads the node with value(), which throws on a value of another type, so such
        // lines are refused before a replay exists.
        const auto node = l.find("node");
        if (node == l.end() || !node->is_string()) {
            error = name + ": a call without its \"node\"";
            return false;
        }
    }
    out = std::make_unique<kernel_trace_replay>(std::move(lines), root);
    return true;
}

} // namespace

// Gives the path the descriptor was opened on, as procfs reports it, or an empty string when the
// link cannot be read.
std::string descriptor_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    // readlink does not terminate its result, so the length has to come from its return value.
    return std::string(target, static_cast<std::size_t>(n));
}

// ---- recording -------------------------------------------------------------------------------

kernel_trace_recorder::kernel_trace_recorder(std::FILE* f) : out(f) {
    write(json{{"trace", kernel_trace_name}, {"version", kernel_trace_version}});
}

bool kernel_trace_recorder::ok() const {
    std::lock_guard<std::mutex> g(lock);
    return !failed;
}

// Formatting and writing happen under one lock, so lines from different threads do not interleave.
// The flush hands each line over before the caller goes on, and a failure is remembered until ok()
// is asked.
void kernel_trace_recorder::write(const json& line) {
    std::lock_guard<std::mutex> g(lock);
    const std::string text = line.dump() + "\n";
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
        failed = true;
}

// Replaces ioctl and sg and leaves the other members of the set as they were. The closures capture
// this recorder by pointer, so it has to outlive them; the inner calls are captured by copy.
linux_kernel_calls kernel_trace_recorder::wrap(linux_kernel_calls inner) {
    linux_kernel_calls c = inner;
    c.ioctl = [this, inner](int fd, unsigned long request, void* arg) {
        if (request == NVME_IOCTL_ADMIN_CMD && arg) {
            const auto* cmd = static_cast<nvme_admin_cmd*>(arg);
            // The question is taken before the call, because the kernel writes its answer into the
            // same structure.
            json line{{"kind", "nvme"}, {"node", descriptor_path(fd)}, {"cmd", nvme_question(*cmd)}};
            const int rc = inner.ioctl(fd, request, arg);
            line["rc"] = rc;
            line["result"] = cmd->result;
            if (cmd->addr && cmd->data_len)
                line["data"] =
                    trace_hex(bytes_of(reinterpret_cast<const void*>(cmd->addr), cmd->data_len));
            write(line);
            return rc;
        }
        // The size is computed once, before the call, and serves both "in" and "out", so an answer
        // that overwrites the argument cannot change the length. The bytes held beforehand are
        // part of the question even for a request that just reads, so a replay needs the same
        // initial contents.
        const std::size_t size = arg ? argument_size(request, arg) : 0;
        json line{{"kind", "ioctl"}, {"node", descriptor_path(fd)}, {"request", request}};
        if (size)
            line["in"] = trace_hex(bytes_of(arg, size));
        const int rc = inner.ioctl(fd, request, arg);
        line["rc"] = rc;
        if (size)
            line["out"] = trace_hex(bytes_of(arg, size));
        write(line);
        return rc;
    };
    c.sg = [this, inner](int fd, sg_io_hdr& h) {
        json line{{"kind", "sg"},
                  {"node", descriptor_path(fd)},
                  {"cdb", trace_hex(bytes_of(h.cmdp, h.cmd_len))},
                  {"dir", h.dxfer_direction},
                  {"len", h.dxfer_len},
                  {"timeout", h.timeout}};
        const int rc = inner.sg(fd, h);
        line["rc"] = rc;
        // The status fields are filled in by a completed request; after a failed call there is
        // nothing in them to keep.
        if (rc == 0) {
            line["status"] = h.status;
            line["host"] = h.host_status;
            line["driver"] = h.driver_status;
            line["resid"] = h.resid;
            line["sense"] = trace_hex(bytes_of(h.sbp, std::min<std::size_t>(h.sb_len_wr, h.mx_sb_len)));
            if (h.dxfer_direction == SG_DXFER_FROM_DEV && h.dxferp) {
                // The residue is what was not transferred: with a length of 512, a residue of 112
                // keeps 400 bytes, 0 or a negative one keeps 512, and 512 or more keeps none.
                const std::size_t moved =
                    h.resid > 0 && static_cast<unsigned>(h.resid) < h.dxfer_len
                        ? h.dxfer_len - static_cast<unsigned>(h.resid)
                        : (h.resid > 0 ? 0 : h.dxfer_len);
                line["data"] = trace_hex(bytes_of(h.dxferp, moved));
            }
        }
        write(line);
        return rc;
    };
    return c;
}

// ---- replay ----------------------------------------------------------------------------------

kernel_trace_replay::kernel_trace_replay(std::vector<json> l, std::string r)
    : lines(std::move(l)), used(lines.size(), false), root(std::move(r)) {
    // With "/tmp/r/" trimmed to "/tmp/r", node_of() turns "/tmp/r/dev/sda" into "/dev/sda" with
    // its leading slash intact. A root of "/" becomes empty and strips nothing.
    while (!root.empty() && root.back() == '/')
        root.pop_back();
}

std::vector<std::string> kernel_trace_replay::misses() const {
    std::lock_guard<std::mutex> g(lock);
    return missed;
}

std::string kernel_trace_replay::node_of(int fd) const {
    std::string path = descriptor_path(fd);
    if (!root.empty() && path.compare(0, root.size(), root) == 0)
        path.erase(0, root.size());
    return path;
}

// Lines are searched in file order and used once, so a question asked twice gets its first and
// then its second recorded answer. The returned pointer leads into the stored lines, which stay in
// place after construction.
const json* kernel_trace_replay::take(const std::string& kind, const std::string& node,
                                      const json& question) {
    std::lock_guard<std::mutex> g(lock);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (used[i])
            continue;
        const json& l = lines[i];
        if (l.value("kind", "") != kind || l.value("node", "") != node)
            continue;
        bool same = true;
        // Just the question's own keys are compared; the answer fields of the line do not hinder a
        // match.
        for (const auto& [key, value] : question.items())
            if (!l.contains(key) || l[key] != value)
                same = false;
        if (!same)
            continue;
        used[i] = true;
        return &l;
    }
    // An unmatched question is kept in the form of a trace line, so misses() shows what the
    // recording would have needed.
    json miss = question;
    miss["kind"] = kind;
    miss["node"] = node;
    missed.push_back(miss.dump());
    return nullptr;
}

// The closures hold a pointer to this replay, which has to outlive them. A question without a
// matching line fails with ENOTTY.
linux_kernel_calls kernel_trace_replay::calls() {
    linux_kernel_calls c;
    c.ioctl = [this](int fd, unsigned long request, void* arg) {
        if (request == NVME_IOCTL_ADMIN_CMD && arg) {
            auto* cmd = static_cast<nvme_admin_cmd*>(arg);
            const json* l = take("nvme", node_of(fd), json{{"cmd", nvme_question(*cmd)}});
            if (!l)
                return ENOTTY;
            cmd->result = result_of(*l);
            std::vector<std::uint8_t> data;
            // The copy is bounded by the caller's data_len, whatever length the line holds.
            if (cmd->addr && unhex(*l, "data", data) && !data.empty())
                std::memcpy(reinterpret_cast<void*>(cmd->addr), data.data(),
                            std::min<std::size_t>(data.size(), cmd->data_len));
            return number(*l, "rc", ENOTTY);
        }
        const std::size_t size = arg ? argument_size(request, arg) : 0;
        json q{{"request", request}};
        if (size)
            q["in"] = trace_hex(bytes_of(arg, size));
        const json* l = take("ioctl", node_of(fd), q);
        if (!l)
            return ENOTTY;
        std::vector<std::uint8_t> out;
        // Unlike the NVMe data, the bytes must have exactly the argument's size; otherwise the
        // argument stays as it was and the recorded code is still returned.
        if (size && unhex(*l, "out", out) && out.size() == size)
            std::memcpy(arg, out.data(), size);
        return number(*l, "rc", ENOTTY);
    };
    c.sg = [this](int fd, sg_io_hdr& h) {
        const json q{{"cdb", trace_hex(bytes_of(h.cmdp, h.cmd_len))},
                     {"dir", h.dxfer_direction},
                     {"len", h.dxfer_len},
                     {"timeout", h.timeout}};
        const json* l = take("sg", node_of(fd), q);
        if (!l)
            return ENOTTY;
        const int rc = number(*l, "rc", ENOTTY);
        // A failed call leaves the header untouched, as the recorder stored no completion fields
        // for it.
        if (rc != 0)
            return rc;
        h.status = static_cast<unsigned char>(number(*l, "status"));
        // Derived rather than recorded: a check condition, status 0x02, gives 0x01.
        h.masked_status = static_cast<unsigned char>(h.status >> 1);
        h.host_status = static_cast<unsigned short>(number(*l, "host"));
        h.driver_status = static_cast<unsigned short>(number(*l, "driver"));
        h.resid = number(*l, "resid");
        std::vector<std::uint8_t> bytes;
        // Cleared first, so that a line without sense bytes does not leave the length of an
        // earlier request standing.
        h.sb_len_wr = 0;
        if (h.sbp && unhex(*l, "sense", bytes) && !bytes.empty()) {
            const std::size_t n = std::min<std::size_t>(bytes.size(), h.mx_sb_len);
            std::memcpy(h.sbp, bytes.data(), n);
            h.sb_len_wr = static_cast<unsigned char>(n);
        }
        if (h.dxferp && h.dxfer_direction == SG_DXFER_FROM_DEV && unhex(*l, "data", bytes) &&
            !bytes.empty())
            std::memcpy(h.dxferp, bytes.data(), std::min<std::size_t>(bytes.size(), h.dxfer_len));
        return 0;
    };
    return c;
}

// The result is reset first, so a failure leaves it null with the reason in the error text, where
// the given name stands for the source.
bool parse_kernel_trace(std::string_view text, const std::string& name, const std::string& root,
                        std::unique_ptr<kernel_trace_replay>& out, std::string& error) {
    out.reset();
    std::vector<json> lines;
    if (!parse_trace_lines(text, name, kernel_trace_name, kernel_trace_version, "kernel trace",
                           "kind", lines, error))
        return false;
    return accept(std::move(lines), name, root, out, error);
}

// Differs from parse_kernel_trace() in reading the lines from a file, whose path then serves as
// the name in errors.
bool load_kernel_trace(const std::string& path, const std::string& root,
                       std::unique_ptr<kernel_trace_replay>& out, std::string& error) {
    out.reset();
    std::vector<json> lines;
    if (!read_trace_lines(path, kernel_trace_name, kernel_trace_version, "kernel trace", "kind",
                          lines, error))
        return false;
    return accept(std::move(lines), path, root, out, error);
}

} // namespace qv
