// The USB hub controls the device scan sends to the hub above a USB disk, answered from what
// sysfs says of the hub's USB device folder and of the device at the asked port, byte for byte
// in the layouts of platform/ioctl_storage.h. Nothing is sent to any device: every fact is a
// sysfs attribute, read through system_paths.
//
// Folders (system paths, as device_node_table gives them): a root hub is ".../usb2", a hub
// ".../usb2/2-1"; the device at port P of it is the sub-folder "2-P" of a root hub or
// "2-1.P" of a hub. The hub's ports are the folders "usb2-portP" / "2-1-portP" inside its
// interface folder ("2-0:1.0", "2-1:1.0"); a port's `peer` link names the same connector on
// the companion hub of the other speed class (USB 2 <-> SuperSpeed).
//
// Controls and their sources:
//   IOCTL_USB_GET_NODE_INFORMATION (answer 76 bytes; the request carries nothing): node type
//     0 (hub) for a folder with `maxchild` > 0 or device class 09; any other USB device
//     answers node type 1 (composite parent) with `bNumInterfaces`. Hub descriptor: number
//     of ports `maxchild`; type 0x2A (SuperSpeed) when `speed` >= 5000 or `version` >= 3.00,
//     else 0x29; length 12 for 0x2A, 7 + 2 * (ports / 8 + 1) for 0x29; the port power control
//     mask of a 0x29 descriptor all ones, the removable bits 0. wHubCharacteristics,
//     bPowerOnToPowerGood and bHubControlCurrent are 0: the hub class descriptor is not in
//     sysfs (its `descriptors` attribute holds the device and configuration descriptors only).
//     Bus powered = bit 6 (self powered) of the active configuration's bmAttributes clear,
//     from the `bmAttributes` attribute or else the configuration descriptor in `descriptors`
//     whose value is `bConfigurationValue`; 0 when neither is there.
//   IOCTL_USB_GET_HUB_INFORMATION_EX (answer 77 bytes): hub type 1 for a root hub ("usbN"),
//     3 for a SuperSpeed hub, else 2 (a full- or high-speed hub); highest port `maxchild`;
//     the descriptor as above.
//   IOCTL_USB_GET_HUB_CAPABILITIES_EX (answer 4 bytes): bit 0 high-speed capable and bit 1
//     high speed when `speed` >= 480 (a SuperSpeed hub always has its high-speed half); bit 2
//     multi-TT capable when `bDeviceProtocol` is 2; bit 3 multi-TT when the hub interface's
//     current `bInterfaceProtocol` is 2; bit 4 root hub; bit 6 bus powered.
//   IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX (request: the 4-byte port number; answer
//     365 bytes, 35 fixed and 30 pipe entries of 11 bytes, unused ones zero; cut to a buffer
//     of at least 35): for the device at the port, the device descriptor from the first 18
//     bytes of `descriptors` (else built from `version`, `bDeviceClass`, `bDeviceSubClass`,
//     `bDeviceProtocol`, `bMaxPacketSize0`, `idVendor`, `idProduct`, `bcdDevice`,
//     `bNumConfigurations`, the string indexes 0), `bConfigurationValue`, speed 0 low ("1.5"),
//     1 full ("12"), 2 high ("480"), 3 super ("5000" and above: the layout has no code for
//     SuperSpeedPlus) and 0xFF, no speed code, when `speed` is missing or "unknown"; device is
//     hub (class 09), `devnum` as the address, the endpoints of the current settings of its
//     interfaces (ep_XX folders in name order, endpoint 0 not counted) as the open pipes with
//     their descriptors, and connection status 1. An empty port answers status 0 (no device
//     connected) with the rest zero. Approximated: a pipe is counted when its endpoint exists,
//     whether or not a driver has it open; a device that failed to enumerate has no folder
//     and reads as an empty port.
//   IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2 (request and answer 16 bytes, the
//     request's length field 16): supported protocols of the port, whatever the request asks:
//     USB 3.0 on a SuperSpeed hub, USB 1.1 and 2.0 on a high-speed hub, USB 1.1 on a
//     full-speed one, plus those of the hub of the port's `peer` (so either port of an xHCI
//     connector reads 1.1, 2.0 and 3.0, as on Windows), plus USB 3.0 when the device runs at
//     SuperSpeed. Flags of the device at the port: bit 0 operating at SuperSpeed or higher
//     (`speed` >= 5000), bit 2 operating at SuperSpeedPlus (>= 10000); bit 1 SuperSpeed
//     capable when bit 0 is set, bcdUSB >= 3.00, or its BOS descriptor (`bos_descriptors`,
//     where the kernel has it) has a SuperSpeed or SuperSpeedPlus capability; bit 3
//     SuperSpeedPlus capable when bit 2 is set or the BOS has a SuperSpeedPlus capability.
//     An empty port has flags 0.
//
// Failures: any other control ERROR_INVALID_FUNCTION (1); a hub folder that no longer exists
// (the hub was unplugged) ERROR_DEVICE_NOT_CONNECTED (1167), another failure to list it the
// code of its errno; a request shorter than its fixed part, a length field other than 16, or
// a port 0 or above `maxchild` ERROR_INVALID_PARAMETER (87); the hub controls on a device
// that is no hub ERROR_INVALID_FUNCTION; an answer buffer below the fixed part of the answer
// ERROR_INSUFFICIENT_BUFFER (122) with nothing written; a device folder at the port that exists
// but cannot be listed the code of its errno. The request is read whole before the
// answer is written, so both may be the same buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/linux/system_paths.h"

namespace qv {

// Answers `code` for the hub whose USB device folder is `hub_sysfs_path` (a system path).
// Returns 0 or a Windows error code; `returned` is the number of bytes written into `out`
// (0 on failure).
std::uint32_t usb_hub_device_control(const system_paths& paths, const std::string& hub_sysfs_path,
                                     std::uint32_t code, std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out, std::uint32_t& returned);

// Fixed parts of the answers (the connection information without its pipe list).
inline constexpr std::size_t usb_connection_fixed_size = 35;

} // namespace qv
