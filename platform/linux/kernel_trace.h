// A record of the kernel's own answers: every ioctl, SG_IO command and NVMe admin command the
// Linux back end sends through its door (linux_kernel_calls), with the node it went to and
// what came back, one JSON object a line. A captured system tree (system_paths' capture) plus
// this record is a whole machine: the back end scans it again, translation code included,
// with the kernel's real answers.
//
// Line 1: {"trace":"quarvelle-kernel-trace","version":1}; then per call
//   {"kind":"ioctl","node":"/dev/sda","request":4712,"in":HEX,"rc":0,"out":HEX}
//   {"kind":"sg","node":"/dev/sda","cdb":HEX,"dir":-3,"len":512,"timeout":30000,"rc":0,
//    "status":2,"host":0,"driver":8,"resid":0,"sense":HEX,"data":HEX}
//   {"kind":"nvme","node":"/dev/nvme0","cmd":HEX (pointer zeroed),"rc":0,"result":0,"data":HEX}
// The bytes of an ioctl are those of its argument for the requests whose argument is a plain
// block (BLKGETSIZE64, HDIO_GET_IDENTITY, HDIO_DRIVE_CMD, HDIO_DRIVE_TASK, DM_TABLE_STATUS);
// for any other request only its result is kept. The node is the path of the descriptor
// (/proc/self/fd), given as a system path.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/linux_system.h"

namespace qv {

class kernel_trace_recorder {
public:
    // Writes the header to `out` (kept open by the caller, flushed per line).
    explicit kernel_trace_recorder(std::FILE* out);
    // The calls of `inner`, each recorded after it returns.
    linux_kernel_calls wrap(linux_kernel_calls inner);
    // False once a line could not be written.
    bool ok() const;

private:
    void write(const nlohmann::json& line);

    mutable std::mutex lock;
    std::FILE* out;
    bool failed = false;
};

class kernel_trace_replay {
public:
    // `lines`: the call lines (header already checked); `root`: the system root the scan
    // reads, taken off the front of descriptor paths.
    kernel_trace_replay(std::vector<nlohmann::json> lines, std::string root);
    // The calls answered from the record: the next unused line of the same kind, node and
    // question. A call the record does not hold answers ENOTTY and is listed by misses().
    linux_kernel_calls calls();
    std::vector<std::string> misses() const;

private:
    const nlohmann::json* take(const std::string& kind, const std::string& node,
                               const nlohmann::json& question);
    std::string node_of(int fd) const;

    mutable std::mutex lock;
    std::vector<nlohmann::json> lines;
    std::vector<bool> used;
    std::string root;
    std::vector<std::string> missed;
};

// Reads a kernel trace file (read_regular_file, at most trace_size_limit bytes); false with
// `error` (file, line, reason) when it is not one. parse_kernel_trace reads the text of one,
// `name` standing for the file in messages.
bool parse_kernel_trace(std::string_view text, const std::string& name, const std::string& root,
                        std::unique_ptr<kernel_trace_replay>& out, std::string& error);
bool load_kernel_trace(const std::string& path, const std::string& root,
                       std::unique_ptr<kernel_trace_replay>& out, std::string& error);

// The path of an open descriptor ("/dev/sda"), or "" when it cannot be told.
std::string descriptor_path(int fd);

} // namespace qv
