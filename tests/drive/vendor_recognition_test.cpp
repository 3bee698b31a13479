// The vendor and model rule list and its two entry points.
#include <gtest/gtest.h>

#include <string>

#include "drive/vendor_recognition.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

// One row: the vendor and model as the drive reports them, then the pair expected after the rules
// have run.
struct rule_case {
    const char* vendor_in;
    const char* model_in;
    const char* vendor;
    const char* model;
};

// Runs each row on fresh copies and prints its inputs on failure, so one bad row neither stops nor
// affects the others.
void expect_cases(const rule_case* begin, const rule_case* end) {
    for (const rule_case* c = begin; c != end; ++c) {
        std::string model = c->model_in, vendor = c->vendor_in;
        // Both strings are changed in place. The model comes first here, while the table rows put
        // the vendor first.
        recognize_vendor(model, vendor);
        EXPECT_EQ(vendor, c->vendor) << "[" << c->vendor_in << "] [" << c->model_in << "]";
        EXPECT_EQ(model, c->model) << "[" << c->vendor_in << "] [" << c->model_in << "]";
    }
}

// Takes the row count from the array type, so a table can grow without a count to maintain.
template <std::size_t n> void expect_cases(const rule_case (&cases)[n]) {
    expect_cases(cases, cases + n);
}

// Puts `model` into the model field of an IDENTIFY block, byte-swapped per word.
void put_identify_model(block512& b, const std::string& model) {
    std::string field = model;
    // The field is always 40 characters: shorter models are padded with spaces, longer ones cut.
    // An empty model becomes 40 spaces.
    field.resize(40, ' ');
    // The model takes 20 words from byte 54, and each word holds its second character first: "WD"
    // is stored as D, W. The reader has to swap them back.
    for (std::size_t i = 0; i < 40; i += 2) {
        b[54 + i] = std::uint8_t(field[i + 1]);
        b[54 + i + 1] = std::uint8_t(field[i]);
    }
}

TEST(recognize_vendor, split_and_glued_models) {
    // In a split, the tail of the vendor text is the start of the model. "WDC WD10" with
    // "EZEX-00WN4A0" loses "WDC " and puts "WD10" in front, giving "WD10EZEX-00WN4A0". If the
    // product already repeats that part, as in "ADATA SP" with "SP600", it is not added again.
    // Marker words inside or after the model are cut out, and the rest still goes through the
    // prefix rules: without "LENOVO", the ST model gives Seagate.
    const rule_case cases[] = {
        // Model split across the vendor and product fields.
        {"WDC WD10", "EZEX-00WN4A0", "Western Digital", "WD10EZEX-00WN4A0"},
        {"ST3500418", "AS", "Seagate", "ST3500418AS"},
        {"ST3500418", "ST3500418AS", "Seagate", "ST3500418AS"}, // not glued twice
        {"ST", "3500", "ST", "3500"},                           // too short to be a split
        {"STX", "1000", "STX", "1000"},                         // third character no digit
        {"Maxtor 6", "Y080L0", "Maxtor", "6Y080L0"},
        {"Maxtor 6", "080L0", "Maxtor 6", "080L0"}, // only before a letter
        {"IC25N040", "ATCS04-0", "Hitachi", "IC25N040ATCS04-0"},
        {"C300-CTF", "DDAC256MAG", "Crucial", "C300-CTFDDAC256MAG"},
        {"ADATA SP", "900", "ADATA", "SP900"},
        {"ADATA SP", "SP600", "ADATA", "SP600"},
        {"INTEL SS", "DSC2BW240A4", "Intel", "SSDSC2BW240A4"},
        {"INTEL SS", "INTEL SSDSC2BW", "Intel", "SSDSC2BW"},
        // A maker's name in front of the model.
        {"ATA", "Samsung SSD 850 EVO 250GB", "Samsung", "SSD 850 EVO 250GB"},
        {"", "Crucial_CT500MX200SSD1", "Crucial", "CT500MX200SSD1"},
        {"", "Micron_ 1100_MTFDDAV", "Micron", "1100_MTFDDAV"},
        {"", "LITEONIT LCS-256M6S", "Liteon", "LCS-256M6S"},
        {"", "ExcelStor Technology J680", "ExcelStor", "J680"},
        {"", "hyNix HFS256G", "SK hynix", "HFS256G"},
        {"", "SPCC Solid State Disk", "Silicon Power", "Solid State Disk"},
        {"NVMe", "SAMSUNG MZVLB512HAJQ", "Samsung", "MZVLB512HAJQ"},
        // NVMe texts with the maker in the middle or at the end.
        {"", "MZVLB256HAHQ NVMe SAMSU", "Samsung", "MZVLB256HAHQ"},
        {"", "MZVLB512 NVMe SAMSUNG 512GB", "Samsung", "MZVLB512 512GB"},
        {"", "KXG50ZNV256G NVMe TOSHIBA 256GB", "Toshiba", "KXG50ZNV256G 256GB"},
        {"", "THNSN5256GPU7 TOSHIBA", "Toshiba", "THNSN5256GPU7"},
        {"", "ST1000LM024 HN-M101MBB   LENOVO", "Seagate", "ST1000LM024 HN-M101MBB"},
        {"", "ATA   HTS541010A9E680", "Hitachi or HGTS", "HTS541010A9E680"},
    };
    expect_cases(cases);
}

TEST(recognize_vendor, early_rules_stop_without_trimming) {
    // These rules return at once, so later steps do not run and trailing spaces survive, as in
    // "TS-RDF5 " and "XYZ ". For generic USB texts the vendor is moved in front of the model and
    // then emptied. One vendor text can lead to several makers: with "VID:0781" the model alone
    // decides between Samsung, SanDisk and SK hynix.
    const rule_case cases[] = {
        {"TS-RDF5 ", "SD Transcend", "Transcend", "TS-RDF5 "},
        {"JetFlash", "Transcend 16GB", "Transcend", "JetFlash 16GB"},
        {"", "VBOX HARDDISK", "Oracle", "VirtualBox HardDisk"},
        {"", "vbox harddisk", "Oracle", "VirtualBox HardDisk"},
        {"USB", "DISK 2.0", "", "USB DISK 2.0"},
        {"usb", "DISK 2.0", "usb", "DISK 2.0"}, // "equals" is exact
        {"USB3.0", "FLASH DRIVE", "", "USB3.0 FLASH DRIVE"},
        {"USB Mass", "Storage Device", "", "USB Mass Storage Device"},
        {"", "TOSHIBA-TR150", "Toshiba", "OCZ-TR150"},
        {"VID:0781", "BGND3R", "Samsung", "BGND3R"},
        {"VID:0781", "DF4064", "SanDisk", "DF4064"},
        {"VID:0781", "HCG4a2", "SK hynix", "HCG4a2"},
        {"COVECUBE", "CoveFsDisk_", "StableBit", "DrivePool"},
        {"COVECUBE", "Other", "StableBit", "Other"},
        {"Packard", "Bell XYZ ", "Packard Bell", "XYZ "},
        {"USB3.0", "Silicon-Power64G", "Silicon Power", "USB3.0 Silicon-Power64G"},
        {"Silicon", "Silicon-Power64G", "Silicon", "Silicon-Power64G"},
    };
    expect_cases(cases);
}

TEST(recognize_vendor, placeholders_are_blanked) {
    // A vendor text that is only a generic word is emptied, while a cut-off maker or model text is
    // resolved: "TS256GSS" gives Transcend and "OCZ-VERT" gives OCZ. Double spaces are not
    // squeezed everywhere: "Card  Reader" loses one, "Backup+  BK" keeps both.
    const rule_case cases[] = {
        {"Generic-", "STORAGE DEVICE", "", "Storage Device"},
        {"General", "USB FLASH DRIVE", "", "USB Flash Drive"},
        {"H/W RAID", "RAID5", "", "RAID5"},
        {"Ext Hard", "Disk", "", "Disk"},
        {"WD", "My Passport 0820", "Western Digital", "My Passport 0820"},
        {"WD", "My Book 1140", "Western Digital", "My Book 1140"},
        {"HGST HTS", "HGST HTS721010A9E630", "HGST", "HTS721010A9E630"},
        {"OCZ-VERT", "OCZ-VERTEX3", "OCZ", "Vertex 3"},
        {"MKNSSDEC", "MKNSSDEC240GB", "Mushkin", "MKNSSDEC240GB"},
        {"TS256GSS", "TS256GSSD370S", "Transcend", "TS256GSSD370S"},
        {"Multiple", "Card  Reader", "", "Card Reader"},
        {"Single", "Flash Reader", "", "Flash Reader"},
        {"Mass", "Storage", "", "Storage"},
        {"USB 2.0", "Flash Disk", "", "Flash Disk"},
        {"SSD2SC24", "0G1SA754D1", "", "0G1SA754D1"},
        {"", "Patriot Memory", "Patriot", "Flash storage"},
        {"", "Backup+  BK", "Seagate", "Backup+  BK"},
        {"", "CARD-READER", "", "Card Reader"},
    };
    expect_cases(cases);
}

TEST(recognize_vendor, bridges_name_both_makers) {
    // The name on the enclosure stays in front and the maker found from the model follows after "
    // / ". If the model reveals no maker, as with "2115", nothing is added. A drive maker can also
    // be the outer name, as in "Seagate / Western Digital". build_smart_summary accepts this
    // joined form and takes its tables from the second name, so a change to the separator affects
    // both.
    const rule_case cases[] = {
        {"ASMT", "WDC WD40EFRX-68N32N0", "ASMT / Western Digital", "WD40EFRX-68N32N0"},
        {"asmt", "ST2000DM001", "ASMT / Seagate", "ST2000DM001"},
        {"StoreJet", "Samsung SSD 860", "Transcend / Samsung", "SSD 860"},
        {"ADplus", "SuperSpeed", "Inateck", "SuperSpeed"},
        {"ASMT", "2115", "ASMT", "2115"},
        {"PHD 3.0", "WDC WD5000BPVT", "Silicon Power / Western Digital", "WD5000BPVT"},
        {"Seagate", "WD10EZEX", "Seagate / Western Digital", "WD10EZEX"},
        {"ADATA", "TOSHIBA MQ01ABD100", "ADATA / Toshiba", "MQ01ABD100"},
        {"Samsung", "ST2000LM003", "Samsung / Seagate", "ST2000LM003"},
    };
    expect_cases(cases);
}

TEST(recognize_vendor, model_prefix_tables) {
    // The prefix normally sets only the vendor and leaves the model as it is. Small differences
    // decide: HDS, HDN and HD1 lead to three makers, "CHN" needs the space after it, and
    // "MD04ACA400" is recognised only with its "-RO" ending. A model needs at least three
    // characters, so "ST3" matches and "ST" does not.
    const rule_case cases[] = {
        {"", "HDS721010CLA332", "Hitachi", "HDS721010CLA332"},
        {"", "HD103SJ", "Samsung", "HD103SJ"},
        {"", "HDN724040ALE640", "HGST", "HDN724040ALE640"},
        {"", "STM3500418AS", "Maxtor", "STM3500418AS"},
        {"", "ST3", "Seagate", "ST3"},
        {"", "ST", "", "ST"}, // shorter than 3: no prefix rules
        {"", "mhv2080ah", "Fujitsu", "mhv2080ah"},
        {"", "MHA2080AH", "", "MHA2080AH"},
        {"", "MD04ACA400-RO", "MDT (Magnetic Data Technologies)", "MD04ACA400-RO"},
        {"", "MD4000BDS", "MaxDigital", "MD4000BDS"},
        {"", "MD04ACA400", "", "MD04ACA400"},
        {"", "CHN 25SATA01M", "Zheino", "CHN 25SATA01M"},
        {"", "CHNX", "", "CHNX"},
        {"", "SDSSDHII", "SanDisk", "SDSSDHII"},
        {"", "LCH-256V2S", "Liteon", "LCH-256V2S"},
        {"", "MTFDDAK256MAY", "Micron", "MTFDDAK256MAY"},
        {"", "VIVA 2", "", "VIVA 2"},
        {"", "VIVA2", "Deotera", "VIVA2"},
        // A known vendor stays; the prefix is removed all the same.
        {"Dell", "SAMSUNG MZ7LN", "Dell", "MZ7LN"},
        {"Dell", "WD10EZEX", "Dell", "WD10EZEX"},
    };
    expect_cases(cases);
}

TEST(recognize_vendor, vendor_endings_canonical_names_and_clean_up) {
    // Only one ending is removed from a vendor: "Foo_ -" loses " -" and keeps the underscore. The
    // " SATA" ending goes from the Intel SSD model but stays on "RAID SATA". For OCZ, known
    // product names get their usual spelling and a space before the number, so "VERTEX4" becomes
    // "Vertex 4", while "ZZZ" is left alone. Outer spaces and tabs are trimmed from both strings.
    const rule_case cases[] = {
        {"Foo,", "X", "Foo", "X"},
        {"Foo_", "X", "Foo", "X"},
        {"Foo -", "X", "Foo", "X"},
        {"Foo_ -", "X", "Foo_", "X"},
        {"Foo, -", "X", "Foo,", "X"},
        {"SEAGATE", "Expansion", "Seagate", "Expansion"},
        {"sandisk", "Cruzer", "SanDisk", "Cruzer"},
        {"Msft", "Virtual Disk", "Microsoft", "Virtual Disk"},
        {"HP", "LOGICAL VOLUME", "Hewlett Packard", "LOGICAL VOLUME"},
        {"INTEL", "SSDSC2BW240A4 SATA", "Intel", "SSDSC2BW240A4"},
        {"INTEL", "RAID SATA", "Intel", "RAID SATA"},
        {"WDC", "My Book", "Western Digital", "My Book"},
        {"XENSRC", "PVDISK", "Xen Project", "PVDISK"},
        {"JMCR", "USB3.0", "JMicron", "USB3.0"},
        {"Micron 1", "100_MTFDDAK", "Micron", "100_MTFDDAK"},
        {"HzW RAID", "R0", "HornetTek", "R0"},
        {"TOR STM", "3500", "Maxtor", "3500"},
        {"OCZ", "VERTEX4", "OCZ", "Vertex 4"},
        {"OCZ", "VERTEX", "OCZ", "Vertex"},
        {"OCZ", "REVODRIVE3 X2", "OCZ", "RevoDrive 3 X2"},
        {"OCZ", "agility 3", "OCZ", "Agility 3"},
        {"OCZ", "ZZZ", "OCZ", "ZZZ"},
        {"ocz", "VERTEX4", "ocz", "VERTEX4"}, // the clean-up compares exactly
        {" Kingston ", " DataTraveler \t", "Kingston", "DataTraveler"},
    };
    expect_cases(cases);
}

TEST(recognize_vendor, odd_texts_do_not_break_the_rules) {
    // Texts that stop right where a rule expects more, or hold nothing except the marker. The
    // remainder may be empty, and joining must not leave a stray space: "JetFlash" with
    // "Transcend" gives "JetFlash", not "JetFlash " with a blank at the end.
    const rule_case cases[] = {
        {"", "", "", ""},
        {"JetFlash", "Transcend", "Transcend", "JetFlash"},
        {"", "Toshiba-TR", "Toshiba", "OCZ-TR"},
        {"", " NVMe SAMSU", "Samsung", ""},
        {"", " NVMe SAMSUNG 1", "", "NVMe SAMSUNG 1"}, // marker at the start is left
        {"", "   LENOVO", "", ""},
        {"Packard", "Bell ", "Packard Bell", ""},
        {"", "ATA ", "", ""},
    };
    expect_cases(cases);
}

TEST(drive_vendor_model, identify_model_product_and_special_cases) {
    drive_record d;
    d.vendor = "ATA     ";
    // Holds only the first 16 characters of the model, so the results below show which source was
    // used: "SSD 850" from here, the longer text from IDENTIFY.
    d.product = "Samsung SSD 850 ";
    put_identify_model(d.identify, "Samsung SSD 850 EVO 250GB");

    // The IDENTIFY model counts only when a transport delivered the block.
    vendor_model vm = drive_vendor_model(d);
    EXPECT_EQ(vm.vendor, "Samsung");
    EXPECT_EQ(vm.model, "SSD 850");
    // A non-zero source mask is what makes the block count; its contents have not changed since
    // the call above.
    d.identify_sources = 1;
    vm = drive_vendor_model(d);
    EXPECT_EQ(vm.vendor, "Samsung");
    EXPECT_EQ(vm.model, "SSD 850 EVO 250GB");
    // A blank model field falls back to the product text, even though the source bit is still set.
    put_identify_model(d.identify, "");
    vm = drive_vendor_model(d);
    EXPECT_EQ(vm.model, "SSD 850");

    // Without IDENTIFY data, the vendor and product go through the same split rule as in the
    // tables above.
    drive_record split;
    split.vendor = "WDC WD10";
    split.product = "EZEX-00WN4A0    ";
    vm = drive_vendor_model(split);
    EXPECT_EQ(vm.vendor, "Western Digital");
    EXPECT_EQ(vm.model, "WD10EZEX-00WN4A0");

    drive_record ram;
    // Vendor and product are empty here, so the device id is the only clue to what the drive is.
    ram.device_id = u"root\\dataram_ramdisk\\0000";
    vm = drive_vendor_model(ram);
    EXPECT_EQ(vm.vendor, "Dataram");
    EXPECT_EQ(vm.model, "RAMDisk");
    // As soon as there is a product text, the device id no longer decides, and the vendor stays
    // empty.
    ram.product = "Virtual";
    vm = drive_vendor_model(ram);
    EXPECT_EQ(vm.vendor, "");
    EXPECT_EQ(vm.model, "Virtual");

    drive_record extreme;
    // The friendly name overrides the product here: the result is "Extreme", although the product
    // says "Extreme 2".
    extreme.friendly_name = "SanDisk Extreme USB Device";
    extreme.vendor = "SanDisk";
    extreme.product = "Extreme 2";
    vm = drive_vendor_model(extreme);
    EXPECT_EQ(vm.vendor, "SanDisk");
    EXPECT_EQ(vm.model, "Extreme");

    drive_record vid;
    vid.vendor = "VID:0781";
    // No model rule knows this text, so the maker is taken from the friendly name, while the model
    // stays the product text.
    vid.product = "Flash Drive FIT";
    vid.friendly_name = "TOSHIBA TransMemory USB Device";
    vm = drive_vendor_model(vid);
    EXPECT_EQ(vm.vendor, "Toshiba");
    EXPECT_EQ(vm.model, "Flash Drive FIT");
    // This friendly name yields no maker. The vendor is then emptied, so the bare "VID:0781" does
    // not reach the caller.
    vid.friendly_name = "Kingston DataTraveler";
    vm = drive_vendor_model(vid);
    EXPECT_EQ(vm.vendor, "");
    // The model rule for this text already gives Samsung, and the friendly name agrees with it.
    vid.product = "BGND3R";
    vid.friendly_name = "Samsung BGND3R USB Device";
    vm = drive_vendor_model(vid);
    EXPECT_EQ(vm.vendor, "Samsung");
    EXPECT_EQ(vm.model, "BGND3R");
}

TEST(raid_drive_vendor_model, identify_model_else_the_controllers_text) {
    raid_drive_record r;
    // The controller supplies one text and no separate vendor, so the maker has to come from the
    // model prefix. The padding on both sides must go first, or the prefix would not be at the
    // start.
    r.model = "  ST4000NM0033-9ZM170 ";
    vendor_model vm = raid_drive_vendor_model(r);
    EXPECT_EQ(vm.vendor, "Seagate");
    EXPECT_EQ(vm.model, "ST4000NM0033-9ZM170");

    put_identify_model(r.identify, "WDC WD40EFRX-68N32N0");
    vm = raid_drive_vendor_model(r); // block present but not flagged
    EXPECT_EQ(vm.model, "ST4000NM0033-9ZM170");
    // Here a flag, not a source mask, makes the block count. From now on it wins over the
    // controller's text.
    r.has_identify = true;
    vm = raid_drive_vendor_model(r);
    EXPECT_EQ(vm.vendor, "Western Digital");
    EXPECT_EQ(vm.model, "WD40EFRX-68N32N0");

    // Blank again: the flag is still set, but the controller's text is used.
    put_identify_model(r.identify, "");
    vm = raid_drive_vendor_model(r);
    EXPECT_EQ(vm.model, "ST4000NM0033-9ZM170");
}

} // namespace
} // namespace qv
