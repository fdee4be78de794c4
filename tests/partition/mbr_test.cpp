// The table model as bytes: entries parsed and written field by field, the sector's
// classification, the edits, and the built-in empty table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "partition/boot_programs.h"
#include "partition/mbr.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

constexpr TGeometry kGeometry{487, 255, 63, 512};  // the 4,009,754,624-byte card
// This is 7,831,552 sectors, while 487 * 255 * 63 gives 7,823,655. The device is therefore 7,897
// sectors longer than its whole cylinders.
constexpr int64_t kDeviceSize = 4009754624;

// The two bytes read as the little-endian word 0xAA55. The entries are left as the default
// constructor makes them, which the first ValidateMBR case takes as empty.
TMasterBootRecord SignedSector() {
    TMasterBootRecord sector;
    sector.Bytes[510] = 0x55;
    sector.Bytes[511] = 0xAA;
    return sector;
}

// An active FAT32 partition whose CHS and linear fields agree under kGeometry. Cylinder 0, head 1,
// sector 1 is sector 63. The end, (486 * 255 + 253) * 63 + 62 = 7,823,591, equals 63 + 7,823,529 -
// 1. Cases can thus spoil one field and know that the others hold.
TPartitionEntry GoodEntry() {
    TPartitionEntry entry;
    entry.BootFlag = 0x80;
    entry.StartHead = 1;
    entry.StartSectorCylinder = TPartitionEntry::Pack(0, 1);
    entry.SystemID = 0x0B;
    entry.EndHead = 253;
    entry.EndSectorCylinder = TPartitionEntry::Pack(486, 63);
    entry.FirstSector = 63;
    entry.SectorCount = 7823529;
    return entry;
}

TEST(PartitionEntryBytes, FieldsAreLittleEndianAtTheirOffsets) {
    // The start word 41h 02h splits into sector 41h & 3Fh = 1 and cylinder 100h + 02h. The end
    // word FFh E5h gives sector 63 and cylinder 300h + E5h. The count bytes A9 60 77 00 read
    // backwards are 0x007760A9, which is 7,823,529.
    const uint8_t bytes[16] = {0x80, 0x01, 0x41, 0x02, 0x0C, 0xFE, 0xFF, 0xE5,
                               0x3F, 0x00, 0x00, 0x00, 0xA9, 0x60, 0x77, 0x00};
    const TPartitionEntry entry = TPartitionEntry::FromBytes(bytes);
    EXPECT_EQ(entry.BootFlag, 0x80);
    EXPECT_EQ(entry.StartHead, 1);
    EXPECT_EQ(entry.StartSector(), 1u);
    EXPECT_EQ(entry.StartCylinder(), 0x102u);  // bits 8-9 from byte 2's top bits
    EXPECT_EQ(entry.SystemID, 0x0C);
    EXPECT_EQ(entry.EndHead, 254);
    EXPECT_EQ(entry.EndSector(), 63u);
    EXPECT_EQ(entry.EndCylinder(), 0x3E5u);
    EXPECT_EQ(entry.FirstSector, 63u);
    EXPECT_EQ(entry.SectorCount, 7823529u);
    uint8_t back[16] = {};
    entry.ToBytes(back);
    // Built from ranges, so the zero bytes inside the entry do not end the comparison early.
    EXPECT_EQ(std::string(back, back + 16), std::string(bytes, bytes + 16));
}

TEST(PartitionEntryBytes, PackKeepsCylinderBitsEightAndNine) {
    // 255 and 256 lie on either side of the point where the high bits come into use, and 1023 is
    // the largest value ten bits can hold.
    for (uint32_t cylinder : {0u, 255u, 256u, 511u, 1023u}) {
        const uint16_t packed = TPartitionEntry::Pack(cylinder, 63);
        EXPECT_EQ(TPartitionEntry::UnpackCylinder(packed), cylinder);
        EXPECT_EQ(packed & 0x3F, 63);
    }
}

struct TValidateCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    void (*prepare)(TMasterBootRecord&);
    TGeometry geometry;
    TMbrCheck expected;
};

// Writes GoodEntry with one alteration into the given slot, leaving the other slots and the
// signature alone.
void SetGood(TMasterBootRecord& s, int index, void (*change)(TPartitionEntry&)) {
    TPartitionEntry entry = GoodEntry();
    change(entry);
    SetEntry(s, index, entry);
}

TEST(ValidateMBR, ClassifiesInItsOrder) {
    // Above the 1023 that a CHS field can express; the start sector is judged differently on such
    // a device.
    constexpr TGeometry kBig{1100, 255, 63, 512};
    const TValidateCase cases[] = {
        {"signed, four empty entries", [](TMasterBootRecord&) {}, kGeometry, mcValid},
        {"all zero", [](TMasterBootRecord& s) { s.Bytes.fill(0); }, kGeometry, mcNoSignature},
        {"entries but no signature",
         [](TMasterBootRecord& s) {
             // The entry is good and only the signature is broken, so the result can come from
             // nothing else.
             SetEntry(s, 0, GoodEntry());
             s.Bytes[511] = 0;
         },
         kGeometry, mcNoSignature},
        {"boot flag 01h in a table without a volume's boot sector",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) { e.StartHead = 255; });
             // Byte 446 + 48 = 494 is the boot flag of the fourth entry. It is written directly,
             // while the rest of that entry stays empty.
             s.Bytes[446 + 3 * 16] = 0x01;
         },
         kGeometry, mcCorrupted},
        {"good entry", [](TMasterBootRecord& s) { SetEntry(s, 2, GoodEntry()); }, kGeometry,
         mcValid},
        {"empty entry is never checked",
         [](TMasterBootRecord& s) {
             SetGood(s, 1, [](TPartitionEntry& e) {
                 // Type 0 marks the entry empty, so neither the impossible head nor the huge count
                 // is looked at.
                 e.SystemID = 0;
                 e.StartHead = 255;
                 e.SectorCount = 0xFFFFFFFF;
             });
         },
         kGeometry, mcValid},
        {"start head = H",
         [](TMasterBootRecord& s) { SetGood(s, 0, [](TPartitionEntry& e) { e.StartHead = 255; }); },
         TGeometry{487, 255, 63, 512}, mcCorrupted},
        {"end head = H on 16 heads",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) {
                 // Heads count from 0, so 15 is the last of 16 and 16 is the first value refused.
                 e.EndHead = 16;
                 e.StartHead = 0;
             });
         },
         TGeometry{1000, 16, 63, 512}, mcCorrupted},
        {"start cylinder = C passes",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) {
                 // Cylinders also count from 0, which makes 486 the last real one, yet 487 is let
                 // through. The next case shows that 488 is not.
                 e.StartSectorCylinder = TPartitionEntry::Pack(487, 0);
                 e.EndSectorCylinder = TPartitionEntry::Pack(487, 63);
             });
         },
         kGeometry, mcValid},
        {"end cylinder above C",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) {
                 e.EndSectorCylinder = TPartitionEntry::Pack(488, 1);
             });
         },
         kGeometry, mcCorrupted},
        {"start sector above S",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) {
                 // Sector 63 exceeds the 32 sectors per track of this geometry, as does the end
                 // sector that GoodEntry brings along.
                 e.StartSectorCylinder = TPartitionEntry::Pack(0, 0x3F);
             });
         },
         TGeometry{487, 255, 32, 512}, mcCorrupted},
        {"start sector above S on more than 1023 cylinders",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) {
                 // The same entry and track length as in the case before; only the cylinder count
                 // differs, 1100 instead of 487, and the sector limit no longer applies.
                 e.StartSectorCylinder = TPartitionEntry::Pack(0, 0x3F);
             });
         },
         TGeometry{1100, 255, 32, 512}, mcValid},
        {"start sector 0 on more than 1023 cylinders",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) {
                 // CHS sectors count from 1, so 0 names no real sector, but it is accepted here.
                 e.StartSectorCylinder = TPartitionEntry::Pack(5, 0);
             });
         },
         kBig, mcValid},
        {"count = device sectors passes",
         [](TMasterBootRecord& s) {
             // The division gives 7,831,552, the highest count accepted; the next case adds one
             // sector and is refused.
             SetGood(s, 0, [](TPartitionEntry& e) { e.SectorCount = kDeviceSize / 512; });
         },
         kGeometry, mcValid},
        {"count one sector above the device",
         [](TMasterBootRecord& s) {
             SetGood(s, 0, [](TPartitionEntry& e) { e.SectorCount = kDeviceSize / 512 + 1; });
         },
         kGeometry, mcCorrupted},
    };
    for (const TValidateCase& c : cases) {
        // Each case starts from a fresh signed sector, so the changes do not add up.
        TMasterBootRecord sector = SignedSector();
        c.prepare(sector);
        EXPECT_EQ(ValidateMBR(sector, c.geometry, kDeviceSize), c.expected) << c.name;
    }
}

// Sector 0 as real tools leave it on a 64 MiB image: a volume made over the whole
// image is a big floppy whatever its entry positions hold; a table written by sfdisk
// stays a table when one of its entries is bad, and the fault names the entries.
TEST(ValidateMBR, SectorsZeroMadeByRealTools) {
    if (testing::RunCommand("command -v sfdisk && command -v mkfs.fat && command -v mformat "
                            ">/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sfdisk, mkfs.fat or mformat (mtools) is not installed";
    constexpr int64_t kSize = 64LL * 1024 * 1024;
    // Eight cylinders hold 128,520 of the image's 131,072 sectors, so the image is somewhat longer
    // than its whole cylinders.
    constexpr TGeometry kImage{8, 255, 63, 512};
    // Ends without a target, so every use has to append " IMG". The doubled backslashes leave \n
    // for the shell's printf to turn into line ends.
    const std::string twoPartitions =
        "printf 'label: dos\\n2048,40000,L,*\\n,40000,L\\n' | sfdisk -q";
    // Byte at offset into the image, as a user's hex editor or a faulty tool would.
    const auto poke = [](int offset, const char* bytes) {
        // Starts with && so that it can be appended to a command and runs only if that one
        // succeeded. Without conv=notrunc, dd would cut the image off after the poked bytes.
        return std::string(" && printf '") + bytes +
               "' | dd of=IMG bs=1 seek=" + std::to_string(offset) + " conv=notrunc status=none";
    };
    // Entry n starts at byte 446 + 16 * n, with its first sector 8 bytes in. The overlap case
    // pokes octal 060 165 there, bytes 30h 75h, which read as 7530h = 30000. That lies inside the
    // first partition, sectors 2048 to 42047. Octal 177 is 7Fh.
    const struct {
        const char* name;
        std::string make;  // IMG stands for the image
        TMbrCheck check;
        // In the order FindMbrFaults reports them, since they are compared by position. The last
        // number is the second entry involved, or -1 when the fault concerns one entry alone.
        std::vector<TMbrFault> faults;
    } cases[] = {
        {"mkfs.fat FAT12 over the whole image", "mkfs.fat -F 12 -I IMG", mcBigFloppy, {}},
        {"mkfs.fat FAT16 over the whole image", "mkfs.fat -F 16 -I IMG", mcBigFloppy, {}},
        {"mkfs.fat FAT32 over the whole image", "mkfs.fat -F 32 -I IMG", mcBigFloppy, {}},
        {"mformat over the whole image (an entry for itself from sector 0)",
         "mformat -i IMG -T 131072 -h 255 -s 63 ::",
         mcBigFloppy,
         {{TMbrFaultKind::InvalidEntry, 0, -1}}},
        {"mkfs.fat, then DOS messages where the entries would be",
         "mkfs.fat -F 16 -I IMG" + poke(446, "\\r\\nNon-System disk\\r\\n"),
         mcBigFloppy,
         {{TMbrFaultKind::InvalidEntry, 0, -1}, {TMbrFaultKind::InvalidEntry, 1, -1}}},
        {"sfdisk, two partitions", twoPartitions + " IMG", mcValid, {}},
        {"sfdisk, third entry with boot flag 7Fh",
         twoPartitions + " IMG" + poke(446 + 2 * 16, "\\177"),
         mcCorrupted,
         {{TMbrFaultKind::InvalidEntry, 2, -1}}},
        {"sfdisk, second entry with boot flag 01h",
         twoPartitions + " IMG" + poke(446 + 16, "\\001"),
         mcCorrupted,
         {{TMbrFaultKind::InvalidEntry, 1, -1}}},
        {"sfdisk, two active entries",
         "printf 'label: dos\\n2048,40000,L,*\\n,40000,L,*\\n' | sfdisk -q IMG",
         mcCorrupted,
         {{TMbrFaultKind::TwoActive, 0, 1}}},
        {"sfdisk, two active entries and a third partition with boot flag 7Fh",
         "printf 'label: dos\\n2048,40000,L,*\\n,40000,L,*\\n,,L\\n' | sfdisk -q IMG" +
             poke(446 + 2 * 16, "\\177"),
         mcCorrupted,
         {{TMbrFaultKind::InvalidEntry, 2, -1}, {TMbrFaultKind::TwoActive, 0, 1}}},
        {"sfdisk, second entry moved to 30000 over the first",
         twoPartitions + " IMG" + poke(446 + 16 + 8, "\\060\\165\\000\\000"),
         mcCorrupted,
         {{TMbrFaultKind::Overlap, 0, 1}}},
        {"sfdisk, two partitions behind a boot program that starts like a volume's",
         "mkfs.fat -F 16 -I IMG && dd if=IMG of=IMG.bpb bs=90 count=1 status=none && " +
             twoPartitions + " IMG && dd if=IMG.bpb of=IMG conv=notrunc status=none",
         mcValid,
         {}},
        {"sfdisk, GUID partition table behind its protective entry",
         "printf 'label: gpt\\n,16M,L\\n,16M,L\\n' | sfdisk -q IMG",
         mcValid,
         {}},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string image = dir.File("disk.img");
        testing::CreateFile(image, kSize, 0, true);
        std::string command = c.make;
        // Ends because the quoted path does not itself contain IMG in capitals; a path that did
        // would be replaced forever. IMG.bpb becomes a quoted path followed by .bpb, which the
        // shell joins into one file name beside the image.
        for (size_t at; (at = command.find("IMG")) != std::string::npos;)
            command.replace(at, 3, "'" + image + "'");
        // Fatal, since an image the tools did not finish would make the checks below meaningless.
        ASSERT_EQ(testing::RunCommand(command + " >/dev/null 2>&1"), 0)
            << c.name << ": " << command;
        const std::string bytes = testing::ReadWholeFile(image);
        TMasterBootRecord sector;
        std::copy_n(bytes.begin(), kSectorBytes, sector.Bytes.begin());
        EXPECT_EQ(ValidateMBR(sector, kImage, kSize), c.check) << c.name;
        const std::vector<TMbrFault> faults = FindMbrFaults(sector, kImage, kSize);
        EXPECT_EQ(faults.size(), c.faults.size()) << c.name;
        // The size check above does not stop the test, so the loop runs only as far as both lists
        // reach.
        for (size_t i = 0; i < std::min(faults.size(), c.faults.size()); ++i) {
            EXPECT_EQ(int(faults[i].kind), int(c.faults[i].kind)) << c.name << ", fault " << i;
            EXPECT_EQ(faults[i].entry, c.faults[i].entry) << c.name << ", fault " << i;
            EXPECT_EQ(faults[i].other, c.faults[i].other) << c.name << ", fault " << i;
        }
    }
}

TEST(MbrTemplate, EmptyTableWithOwnBootProgramAndDiskSignature) {
    TMasterBootRecord sector;
    // Filled with a non-zero byte first, so that any byte LoadMbrTemplate fails to write shows up
    // in the comparisons below.
    sector.Bytes.fill(0x5A);
    LoadMbrTemplate(sector);
    // Fatal because the next line reads 440 bytes from the program array.
    ASSERT_EQ(kMbrBootProgramSize, 440u);
    EXPECT_EQ(std::string(sector.Bytes.begin(), sector.Bytes.begin() + 440),
              std::string(kMbrBootProgram, kMbrBootProgram + 440));
    // A disk signature of its own for every new table, never 0 (no signature at all).
    EXPECT_NE(DiskSignature(sector), 0u);
    std::set<uint32_t> signatures;
    for (int table = 0; table < 64; ++table) {
        TMasterBootRecord another;
        LoadMbrTemplate(another);
        EXPECT_NE(DiskSignature(another), 0u);
        signatures.insert(DiskSignature(another));
    }
    // Allows one chance repeat among the 64 tables, so that a rare collision does not fail the
    // test.
    EXPECT_GE(signatures.size(), 63u) << "new tables share their disk signature";
    SetDiskSignature(sector, 0xDC5811CC);
    // The disk signature is stored little-endian right after the boot program, low byte first.
    EXPECT_EQ(sector.Bytes[440], 0xCC);
    EXPECT_EQ(sector.Bytes[443], 0xDC);
    EXPECT_EQ(DiskSignature(sector), 0xDC5811CCu);
    // Covers the two bytes behind the disk signature and the four entries, 446 to 509.
    for (int i = 444; i < 510; ++i)
        ASSERT_EQ(sector.Bytes[i], 0) << i;
    EXPECT_EQ(sector.Signature(), 0xAA55);
    EXPECT_EQ(ValidateMBR(sector, kGeometry, kDeviceSize), mcValid);
    const std::string program(sector.Bytes.begin(), sector.Bytes.begin() + 440);
    for (const char* text : {"Invalid partition table", "Error loading operating system",
                             "Missing operating system", "No bootable partition"})
        EXPECT_NE(program.find(text), std::string::npos) << text;
}

TEST(MbrEdits, DeleteActivateSwapAndIndexesOutOfRange) {
    TMasterBootRecord sector = SignedSector();
    TPartitionEntry second = GoodEntry();
    second.BootFlag = 0;
    second.FirstSector = 1000;
    SetEntry(sector, 0, GoodEntry());
    SetEntry(sector, 1, second);

    // Each of the next four calls must leave the sector as it is. SwapEntries exchanges an entry
    // with the one after it, so index 3 has no partner and counts as out of range.
    const TMasterBootRecord before = sector;
    DeleteEntry(sector, 255);
    SetActive(sector, 255);
    SwapEntries(sector, 3);
    SetEntry(sector, 4, second);
    EXPECT_EQ(sector, before);

    // Activating one entry also clears the flag of the other: entry 0 came in with 80h from
    // GoodEntry.
    SetActive(sector, 1);
    EXPECT_EQ(sector.Entry(0).BootFlag, 0x00);
    EXPECT_EQ(sector.Entry(1).BootFlag, 0x80);

    // Copied after the activation, so that the swap and the deletion below are both judged against
    // the same state.
    const TMasterBootRecord unswapped = sector;
    SwapEntries(sector, 0);
    EXPECT_EQ(sector.Entry(0), unswapped.Entry(1));
    EXPECT_EQ(sector.Entry(1), unswapped.Entry(0));

    DeleteEntry(sector, 0);
    EXPECT_TRUE(sector.Entry(0).Empty());
    // Start and size go too: Linux would still list an entry of type 0 with a size.
    EXPECT_EQ(sector.Entry(0), TPartitionEntry{});
    // Deleting leaves a gap: the entry behind it does not move up.
    EXPECT_EQ(sector.Entry(1), unswapped.Entry(0));
}

TEST(PartitionTypeName, FixedNames) {
    EXPECT_EQ(PartitionTypeName(0x04), "FAT16 < 32 MB");
    EXPECT_EQ(PartitionTypeName(0x0C), "FAT32 (LBA)");
    EXPECT_EQ(PartitionTypeName(0x0E), "FAT16 (LBA)");
    // A type without a name of its own gets this text, while type 0 has one.
    EXPECT_EQ(PartitionTypeName(0x86), "Unknown");
    EXPECT_EQ(PartitionTypeName(0x00), "Empty");
}

}  // namespace
}  // namespace drovask
