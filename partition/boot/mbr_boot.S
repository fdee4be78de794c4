/* Boot program of the empty master boot record (bytes 0-439 of sector 0).
 *
 * The firmware loads sector 0 at 0000:7C00 and jumps to it with the boot drive in DL.
 * The program moves itself to 0000:0600, finds the one active entry of the partition
 * table and loads the first sector of that partition to 0000:7C00: by the disk's
 * extended read (LBA) when the firmware has it, otherwise by the classic CHS read with
 * the entry's packed start fields. A FAT32 partition (types 0Bh, 0Ch) whose first
 * sector cannot be read or is not signed is tried once more at its backup boot sector,
 * six sectors further on (extended read only). The loaded sector must end in 55h AAh;
 * it is started with DL = the drive and DS:SI = its partition entry. With no active
 * entry the program says so and hands the PC back to its firmware (INT 18h), which goes
 * on to its next boot device.
 *
 * Build: see scripts/assemble-boot.sh; linked at 0600h.
 */
    .code16
    .text
    .globl _start
_start:
    cli
    xorw    %ax, %ax
    movw    %ax, %ss
    movw    $0x7c00, %sp
    movw    %ax, %ds
    movw    %ax, %es
    sti
    cld
    movw    $0x7c00, %si
    movw    $0x0600, %di
    movw    $256, %cx
    rep movsw
    ljmp    $0, $relocated

relocated:
    movb    %dl, drive
    movw    $0x07be, %si       /* the partition table, at offset 446 */
    xorw    %bp, %bp            /* the active entry, none yet */
    movw    $4, %cx
scan:
    movb    (%si), %al
    cmpb    $0x80, %al
    jne     not_active
    testw   %bp, %bp
    jnz     invalid_table       /* two active entries */
    movw    %si, %bp
    jmp     next_entry
not_active:
    testb   %al, %al
    jnz     invalid_table       /* neither 00h nor 80h */
next_entry:
    addw    $16, %si
    loop    scan
    testw   %bp, %bp
    jz      no_active

    movl    8(%bp), %eax
    movl    %eax, packet_lba
    call    read_sector
    jc      first_read_failed
    cmpw    $0xaa55, 0x7dfe
    je      start_it
    movw    $text_missing, %di
    jmp     try_backup
first_read_failed:
    movw    $text_load, %di
try_backup:
    movb    4(%bp), %al
    cmpb    $0x0b, %al
    je      backup
    cmpb    $0x0c, %al
    jne     first_failure
backup:
    cmpb    $0, use_lba
    je      first_failure
    addl    $6, packet_lba
    call    read_sector
    jc      load_error
    cmpw    $0xaa55, 0x7dfe
    jne     missing_os
start_it:
    movw    %bp, %si
    movb    drive, %dl
    ljmp    $0, $0x7c00

first_failure:
    movw    %di, %si
    jmp     show
missing_os:
    movw    $text_missing, %si
    jmp     show
load_error:
    movw    $text_load, %si
    jmp     show
invalid_table:
    movw    $text_invalid, %si
show:
    lodsb
    testb   %al, %al
    jz      halt
    movb    $0x0e, %ah
    movw    $7, %bx
    int     $0x10
    jmp     show
halt:
    hlt
    jmp     halt

no_active:
    movw    $text_none, %si
say_none:
    lodsb
    testb   %al, %al
    jz      next_device
    movb    $0x0e, %ah
    movw    $7, %bx
    int     $0x10
    jmp     say_none
next_device:
    int     $0x18               /* the firmware's next boot device */
    jmp     halt                /* a firmware that returns: stop here */

/* Reads the sector at packet_lba (extended read) or at the entry's CHS start to
 * 0000:7C00. Carry set on failure. */
read_sector:
    movb    drive, %dl
    movb    $0x41, %ah
    movw    $0x55aa, %bx
    int     $0x13
    jc      chs_read
    cmpw    $0xaa55, %bx
    jne     chs_read
    testb   $1, %cl
    jz      chs_read
    movb    $1, use_lba
    movb    drive, %dl
    movw    $packet, %si
    movb    $0x42, %ah
    int     $0x13
    ret
chs_read:
    movb    drive, %dl
    movb    1(%bp), %dh
    movw    2(%bp), %cx
    movw    $0x7c00, %bx
    movw    $0x0201, %ax
    int     $0x13
    ret

packet:
    .byte   16, 0
    .word   1
    .word   0x7c00, 0
packet_lba:
    .long   0, 0
drive:
    .byte   0x80
use_lba:
    .byte   0

text_invalid:
    .asciz  "Invalid partition table"
text_load:
    .asciz  "Error loading operating system"
text_missing:
    .asciz  "Missing operating system"
text_none:
    .asciz  "No bootable partition\r\n"

    .org    440
