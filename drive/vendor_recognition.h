// Turns the vendor and product texts a disk reports into a clean (vendor, model) pair.
//
// What the storage stack reports is often mangled: USB bridges and RAID drivers put their own
// name in the vendor field, split a model across the 8-character vendor and 16-character
// product fields, glue the maker's name to the model or leave a placeholder such as "ATA". The
// rule list here undoes that. The vendor may come out empty (no maker could be named) or as two
// makers joined by " / " (a bridge and the drive behind it). Both texts are UTF-8; the pair is
// computed on demand and never stored.
#pragma once

#include <string>

namespace qv {

struct drive_record;
struct raid_drive_record;

struct vendor_model {
    std::string vendor, model;
};

// For a disk the system exposes: the IDENTIFY model when a block was read (else the reported
// product), the reported vendor, the RAM-disk and friendly-name special cases, then
// recognize_vendor.
vendor_model drive_vendor_model(const drive_record& drive);

// For a drive behind a controller: no vendor to start from, the IDENTIFY model when the
// controller delivered a block (else the controller's model text), then recognize_vendor.
vendor_model raid_drive_vendor_model(const raid_drive_record& drive);

// The ordered rule list; edits both texts in place. Never fails: texts no rule applies to are
// left unchanged (apart from trimming).
void recognize_vendor(std::string& model, std::string& vendor);

} // namespace qv
