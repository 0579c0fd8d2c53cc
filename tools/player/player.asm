; player.asm - the MOD player's resident code (GRIMVAUL.003 once scrambled by dentro-assets).
;
; The loader reads this image to offset 0 of a block of its own, so everything here is
; assembled with org 0 and the player reaches its variables with CS: overrides. The image
; starts with the table of its seven entry offsets; dentro-assets copies them into the file
; header so the loader need not know the code.
;
; The player itself plays nothing: the sound driver behind INT 66h decodes and mixes the
; module. The player keeps track of what it has asked for, so that a start without a module
; or a stop without a start never reaches the driver.
;
; Calling convention, every entry:
;   called with a far call: CS = the block's segment, IP = the entry's offset
;   DS     = the caller's data segment
;   SS:SP  = the caller's stack; the player uses none of it beyond the far return address
;            (INT 66h is the driver's business, not a stack frame of ours)
;   returns with RETF; SS, DS, BP and SP are as on entry. AX, BX, CX, DX, SI, DI, ES and
;   the flags may change, except where an entry says it returns something in them.
;
; Entries:
;   0  setup          forget everything (nothing open, nothing loaded or playing) and reset
;                     the driver (INT 66h AH=00h). Out: AX = the driver's version.
;   1  open output    INT 66h AH=01h; the output counts as open from now on.
;   2  load module    In: DS:DX = file name, NUL-terminated.
;                     Out: CF clear on success; CF set and AX = error on failure:
;                       AX = 3   (DOS "path not found") the name is empty, or has no NUL in
;                                its first 255 bytes; the driver is not called
;                       AX = 15h (DOS "not ready") the output is not open (entry 1 first);
;                                the driver is not called
;                       AX = the driver's error (2, 3, 4, 5, 0Bh...) when INT 66h AH=02h,
;                                given DS:DX, fails. A failed load changes nothing: the
;                                driver keeps the module it had, and so does the player.
;   3  start          if a module is loaded: INT 66h AH=03h, playing from its start.
;                     Otherwise nothing.
;   4  stop           if playing: INT 66h AH=04h. Otherwise nothing.
;   5  close output   if the output is open: INT 66h AH=05h (which also drops the module).
;                     In any case the player forgets everything, as after entry 0.
;   6  set volume     In: AL = master volume 0..64 (64 = full; larger values count as 64).
;                     INT 66h AH=06h. Out: AL = the previous volume.

bits 16
cpu 186
org 0

SOUND_INT           equ 66h

DRV_RESET           equ 00h
DRV_OPEN            equ 01h
DRV_LOAD            equ 02h
DRV_START           equ 03h
DRV_STOP            equ 04h
DRV_CLOSE           equ 05h
DRV_VOLUME          equ 06h

ERR_PATH_NOT_FOUND  equ 03h
ERR_NOT_READY       equ 15h

MAX_NAME_BYTES      equ 255     ; the NUL must be among the first 255 bytes
MAX_VOLUME          equ 64

; bits of `state`
ST_OPEN             equ 01h
ST_LOADED           equ 02h
ST_PLAYING          equ 04h

entry_table:
        dw      setup, open_output, load_module, start_play, stop_play, close_output
        dw      set_volume

; --- entry 0 ------------------------------------------------------------------------------
setup:
        mov     byte [cs:state], 0
        mov     ah, DRV_RESET
        int     SOUND_INT
        retf

; --- entry 1 ------------------------------------------------------------------------------
open_output:
        mov     ah, DRV_OPEN
        int     SOUND_INT
        or      byte [cs:state], ST_OPEN
        retf

; --- entry 2 ------------------------------------------------------------------------------
load_module:
        ; The name must hold at least one character and end inside MAX_NAME_BYTES: scan
        ; DS:DX for its NUL before the driver sees it.
        mov     si, dx
        cmp     byte [si], 0
        je      .bad_name
        push    ds
        pop     es
        mov     di, dx
        mov     cx, MAX_NAME_BYTES
        xor     al, al
        cld
        repne   scasb
        jne     .bad_name

        test    byte [cs:state], ST_OPEN
        jz      .not_open

        mov     ah, DRV_LOAD            ; DS:DX still the name
        int     SOUND_INT
        jc      .failed                 ; AX = the driver's error
        ; The driver stops the old module when it takes a new one.
        and     byte [cs:state], ~ST_PLAYING
        or      byte [cs:state], ST_LOADED
        clc
        retf

.bad_name:
        mov     ax, ERR_PATH_NOT_FOUND
        stc
        retf
.not_open:
        mov     ax, ERR_NOT_READY
        stc
        retf
.failed:
        stc
        retf

; --- entry 3 ------------------------------------------------------------------------------
start_play:
        test    byte [cs:state], ST_LOADED
        jz      .done
        mov     ah, DRV_START
        int     SOUND_INT
        or      byte [cs:state], ST_PLAYING
.done:
        retf

; --- entry 4 ------------------------------------------------------------------------------
stop_play:
        test    byte [cs:state], ST_PLAYING
        jz      .done
        mov     ah, DRV_STOP
        int     SOUND_INT
        and     byte [cs:state], ~ST_PLAYING
.done:
        retf

; --- entry 5 ------------------------------------------------------------------------------
close_output:
        test    byte [cs:state], ST_OPEN
        jz      .done
        mov     ah, DRV_CLOSE
        int     SOUND_INT
.done:
        mov     byte [cs:state], 0
        retf

; --- entry 6 ------------------------------------------------------------------------------
set_volume:
        cmp     al, MAX_VOLUME
        jbe     .in_range
        mov     al, MAX_VOLUME
.in_range:
        mov     ah, DRV_VOLUME
        int     SOUND_INT
        retf

; --- variables ------------------------------------------------------------------------------
state:  db      0
