// The exit status of quarvelle-cli: a sum of the bits below, so that a monitoring script learns
// from one number what went wrong and what was found. 0: the command did all it was asked and
// every drive and array is sound.
#pragma once

#include <cstdint>

namespace qv::exit_bit {

inline constexpr int command_line = 1;    // the command line is wrong
inline constexpr int disk_not_opened = 2; // a disk could not be opened for reading
// A command to a disk was refused or got no answer in time, or a file could not be read or
// written (snapshot, scan log, trace, machine file), or the scan could not start or end.
inline constexpr int command_failed = 4;
inline constexpr int failing_health = 8;  // a drive reports failing health
inline constexpr int array_degraded = 16; // an array is degraded, rebuilding or failed
// A drive at or past the warning temperature, or an attribute past its threshold.
inline constexpr int past_warning = 32;

} // namespace qv::exit_bit
