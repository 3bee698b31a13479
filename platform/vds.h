// The software-array tree as the scan asks for it: providers -> packs -> disks and volumes ->
// plexes -> extents, each object with the outcome of every call made on it. A code of 0 is
// success; other codes are the HRESULTs (or the back end's equivalents) the scan reports.
// Texts the service did not give are absent (std::nullopt), which the log shows as "<null>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace qv {

// S_FALSE ends an enumeration normally; any other code ends it with a reported failure.
inline constexpr std::uint32_t vds_s_false = 1;
// A disk's properties may be incomplete; that answer counts as success.
inline constexpr std::uint32_t vds_s_properties_incomplete = 0x00042715;

struct vds_extent_info {
    guid disk_id, volume_id, plex_id;
    std::uint32_t type = 0;
    std::uint64_t offset = 0, size = 0;
    std::uint32_t member_index = 0;
};

struct vds_plex_info {
    std::uint32_t query_interface = 0; // "IUnknown::QueryInterface,IID_IVdsVolumePlex"
    std::uint32_t get_properties = 0;  // "IVdsVolumePlex::GetProperties"
    guid id;
    std::uint32_t type = 0, status = 0, health = 0, transition_state = 0;
    std::uint64_t size = 0;
    std::uint32_t stripe_size = 0, number_of_members = 0;
    std::uint32_t query_extents = 0; // "IVdsVolumePlex::QueryExtents"
    std::vector<vds_extent_info> extents;
};

struct vds_volume_node {
    std::uint32_t query_interface = 0; // "IUnknown::QueryInterface,IVdsVolume"
    std::uint32_t get_properties = 0;  // "IVdsVolume::GetProperties"
    guid id;
    std::uint32_t type = 0, status = 0, health = 0, transition_state = 0;
    std::uint64_t size = 0;
    std::uint32_t flags = 0, recommended_fs = 0;
    std::optional<std::u16string> name;
    std::uint32_t query_plexes = 0; // "IVdsVolume::QueryPlexes"
    std::vector<vds_plex_info> plexes;
    std::uint32_t plexes_end = vds_s_false; // how the plex enumeration ended
};

struct vds_disk_node {
    std::uint32_t query_interface = 0; // "IUnknown::QueryInterface,IVdsDisk"
    std::uint32_t get_properties = 0;  // "IVdsDisk::GetProperties"
    guid id;
    std::uint32_t status = 0, reserve_mode = 0, health = 0, device_type = 0, media_type = 0;
    std::uint64_t size = 0;
    std::uint32_t bytes_per_sector = 0, sectors_per_track = 0, tracks_per_cylinder = 0;
    std::uint32_t flags = 0, bus_type = 0, partition_style = 0;
    std::optional<std::u16string> disk_address, name, friendly_name, adaptor_name, device_path;
};

struct vds_pack_node {
    std::uint32_t query_interface = 0; // "IUnknown::QueryInterface,IVdsPack"
    std::uint32_t get_properties = 0;  // "IVdsPack::GetProperties"
    guid id;
    std::optional<std::u16string> name;
    std::uint32_t status = 0, flags = 0;
    std::uint32_t query_disks = 0; // "IVdsPack::QueryDisks"
    std::vector<vds_disk_node> disks;
    std::uint32_t disks_end = vds_s_false;
    std::uint32_t query_volumes = 0; // "IVdsPack::QueryVolumes"
    std::vector<vds_volume_node> volumes;
    std::uint32_t volumes_end = vds_s_false;
};

struct vds_provider_node {
    std::uint32_t query_interface = 0; // "IUnknown::QueryInterface,IVdsProvider"
    std::uint32_t get_properties = 0;  // "IVdsProvider::GetProperties"
    guid id, version_id;
    std::optional<std::u16string> name, version;
    std::uint32_t type = 0, flags = 0, stripe_size_flags = 0;
    std::uint16_t rebuild_priority = 0;
    std::uint32_t query_sw_provider = 0; // "IVdsProvider::QueryInterface,IVdsSwProvider"
    std::uint32_t query_packs = 0;       // "IVdsSwProvider::QueryPacks"
    std::vector<vds_pack_node> packs;
    std::uint32_t packs_end = vds_s_false;
};

struct vds_service {
    std::uint32_t create_loader = 0;   // "CoCreateInstance,Loader"
    std::uint32_t load_service = 0;    // "IVdsServiceLoader::LoadService"
    std::uint32_t query_providers = 0; // "IVdsService::QueryProviders"
    std::vector<vds_provider_node> providers;
    std::uint32_t providers_end = vds_s_false;
};

} // namespace qv
