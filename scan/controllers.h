// The controller pass's per-adapter work: listing the storage port adapters, and asking each
// whether it speaks CSMI or CISS. An adapter that answers becomes a controller record with
// the physical drives and arrays it reports; the scan log gets every query and answer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system_interface.h"
#include "storage/storage_stack.h"

namespace qv {

class indenting_logger;
class api_error_cb;

// Clears `ctrls` and fills one record (path, device_id, description) per storage port
// interface, logging each; "None found" when there is none.
void enum_scsi_adapters(system_interface& sys, std::vector<controller_record>& ctrls,
                        indenting_logger* log);

// Opens the adapter, lists its inquiry data with probes, and runs the CSMI and CISS queries on
// copies of the record. True when either answered; `ctrl` is then replaced by the chosen copy
// (CISS, unless the CSMI copy has more arrays). False leaves `ctrl` as it was.
bool query_controller_details(system_interface& sys, controller_record& ctrl,
                              std::uint32_t hardware_timeout, indenting_logger* log);

// The CSMI query on `ctrl` (a copy): true when the driver information was obtained and is not
// all zero.
bool query_csmi(system_interface& sys, controller_record& ctrl, sys_handle device,
                std::uint32_t hardware_timeout, indenting_logger* log, api_error_cb* errors);

// The CISS query on `ctrl` (a copy): true when the controller identity was obtained and is
// not all zero.
bool query_ciss(system_interface& sys, sys_handle device, controller_record& ctrl,
                std::uint32_t hardware_timeout, indenting_logger* log, api_error_cb* errors);

// "--- Controller summary ---" with the record's drives and arrays.
void log_controller_summary(const controller_record& ctrl, indenting_logger* log);

} // namespace qv
