/* Boot program of the FAT16 and FAT32 boot sectors of new volumes.
 *
 * The volume holds no operating system, so the program only tells the user so: it
 * prints "Remove disks or other media." and "Press any key to restart", waits for a
 * key and asks the firmware to boot the next device (INT 19h). "Disk error" and the
 * loader's file name stand beside those texts. The code is position independent: the
 * same bytes follow the FAT16 header at offset 62 and the FAT32 header at offset 90,
 * and the firmware may start the sector as 0000:7C00 or as 07C0:0000.
 *
 * Build: see scripts/assemble-boot.sh.
 */
    .code16
    .text
    .globl _start
_start:
    cli
    xorw    %ax, %ax
    movw    %ax, %ss
    movw    $0x7c00, %sp
    sti
    pushw   %cs
    popw    %ds
    cld
    call    here
here:
    popw    %si
    addw    $(text_remove - here), %si
print:
    lodsb
    testb   %al, %al
    jz      wait_key
    movb    $0x0e, %ah
    movw    $7, %bx
    int     $0x10
    jmp     print
wait_key:
    xorb    %ah, %ah
    int     $0x16
    int     $0x19
halt:
    hlt
    jmp     halt

text_remove:
    .ascii  "\r\nRemove disks or other media.\r\n"
    .asciz  "Press any key to restart\r\n"
text_disk:
    .asciz  "Disk error"
loader:
    .ascii  "NTLDR      "
